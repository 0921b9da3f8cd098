/*
 * Turns the accumulated counters into compressed text reports: concordance by sample, by frequency
 * bin or group, and by calibration bin, plus two short tables of correlations. writeData runs the
 * writers in turn once readData has filled the counters. They only read the shared state, and each
 * opens, fills and closes its own files. Counts are stored as mismatches and totals per genotype
 * class; matches and percentages are derived while writing.
 */
#include "call_set.h"

#include "output_file.h"
#include "verbose.h"

#include <cmath>
#include <iomanip>
#include <ostream>

namespace {

// One block of a report: the counters and accumulators of one variant type.
struct report_block {
	const char* tag;
	const char* label;
	// References, not copies: a block is a cheap view and must not outlive the call_set it points
	// into.
	const std::vector<uint64_t>& mismatches;
	const std::vector<uint64_t>& totals;
	const std::vector<stats2D>& gt;
	const std::vector<stats2D>& ds;
	const std::vector<stats1D>& af;
};

// The calibration report reads only the counters.
struct count_block {
	const char* tag;
	const char* label;
	const std::vector<uint64_t>& mismatches;
	const std::vector<uint64_t>& totals;
};

// A class without genotypes gives 0 instead of a division by zero, so a rate of 0 must be read
// together with its counts.
double rate(uint64_t m, uint64_t t) { return t ? 100.0 * (double)m / (double)t : 0.0; }

double rounded6(double v) { return std::round(v * 1000000.0) / 1000000.0; }

struct fixed_value {
	double value;
	int precision;
};
fixed_value fixed(double value, int precision) { return fixed_value{value, precision}; }
// Fixed notation and precision stay set on the stream after the value. Integers are not affected,
// but a later floating-point value written without fixed() would inherit them.
std::ostream& operator<<(std::ostream& os, const fixed_value& f) {
	return os << std::fixed << std::setprecision(f.precision) << f.value;
}

// The stream's default notation: general, 6 significant digits.
void set_default_format(std::ostream& os) {
	// Clearing the flag returns to general notation, where 0.5 is written as 0.5 and not 0.500000.
	os.unsetf(std::ios::floatfield);
	os.precision(6);
}

void check_opened(const output_file& fd, const std::string& name) {
	if (fd.fail_to_open()) vrb.error("Impossible to create output file [" + name + "]");
}

// The column titles must follow the order of write_counts and write_rates. For diploids the third
// rate title is left to the callers, since the sample report words it differently from the others.
const char* class_header(int ploidy) {
	return ploidy > 1 ? "RR_hom_matches RA_het_matches AA_hom_matches RR_hom_mismatches RA_het_mismatches "
						"AA_hom_mismatches RR_hom_mismatches_rate_percent RA_het_mismatches_rate_percent"
					  : "R_matches A_matches R_mismatches A_mismatches R_mismatches_rate_percent "
						"A_mismatches_rate_percent";
}

// Matches (T - M) then mismatches (M) of every class.
void write_counts(std::ostream& os, const uint64_t* M, const uint64_t* T, int G) {
	// The counters are unsigned, so M must not exceed T. Totals 10, 4 with mismatches 3, 1 are
	// written as 7 3 3 1.
	for (int c = 0; c < G; c++) os << " " << (T[c] - M[c]);
	for (int c = 0; c < G; c++) os << " " << M[c];
}

void write_rates(std::ostream& os, const uint64_t* M, const uint64_t* T, int G, int precision) {
	for (int c = 0; c < G; c++) os << " " << fixed(rate(M[c], T[c]), precision);
}

void write_rsquared(std::ostream& os, const stats2D& gt, const stats2D& ds) {
	double r_gt = gt.corrXY(), r_ds = ds.corrXY();
	os << " " << fixed(rounded6(r_gt * r_gt), 6) << " " << fixed(rounded6(r_ds * r_ds), 6);
}

}  // namespace

// The bin and group reports share one file name, as a run uses either bins or groups.
void call_set::writeData(std::string prefix) {
	vrb.title("Writting output files");

	write_sample_report(prefix + ".error.spl.txt.gz");
	if (n_bins > 0) write_bin_report(prefix + ".error.grp.txt.gz");
	else write_group_report(prefix + ".error.grp.txt.gz");
	write_calibration_report(prefix + ".error.cal.txt.gz");
	write_rsquare_reports(prefix);
}

void call_set::write_sample_report(const std::string& name) const {
	// Number of genotype classes: 2 for haploids, 3 for diploids.
	const int G = ploidy + 1;
	// Samples have no frequency statistics; this empty vector only fills the reference that
	// report_block requires, and must live as long as the blocks.
	const std::vector<stats1D> no_af;
	const report_block blocks[] = {
		{"GCsS", "SNPs", spl_mismatches_snp, spl_totals_snp, spl_gt_snp, spl_ds_snp, no_af},
		{"GCsI", "indels", spl_mismatches_indel, spl_totals_indel, spl_gt_indel, spl_ds_indel, no_af},
		{"GCsV", "Variants: SNPs + indels", spl_mismatches_all, spl_totals_all, spl_gt_all, spl_ds_all, no_af}};
	vrb.bullet("Concordance per sample: [" + name + "]");
	output_file fd(name);
	check_opened(fd, name);
	for (const report_block& blk : blocks) {
		fd << "#Genotype concordance by sample (" << blk.label << ")\n";
		fd << "#" << blk.tag << " id sample " << class_header(ploidy) << (ploidy > 1 ? " AA_hom_mimatches" : "")
		   << " non_reference_discordanc_rate_percent best_gt_rsquared imputed_ds_rsquared\n";
		for (int i = 0; i < N; i++) {
			// Start of this sample's classes in the flat array, as laid out when the ploidy was
			// read.
			const uint64_t* M = blk.mismatches.data() + sample_offset[i];
			const uint64_t* T = blk.totals.data() + sample_offset[i];
			fd << blk.tag << " " << i << " " << sample_names[i];
			write_counts(fd, M, T, G);
			write_rates(fd, M, T, G, 3);
			// Discordance among the genotypes that are not homozygous reference on both sides.
			uint64_t errors = 0, nonref_matches = 0;
			for (int c = 0; c < G; c++) errors += M[c];
			// Starts at class 1 to leave out the reference matches, which would otherwise
			// dominate. Matches 90, 5, 3 and mismatches 1, 1, 0 give 2 errors and 8 non-reference
			// matches, so 2 / 10 = 20%.
			for (int c = 1; c < G; c++) nonref_matches += T[c] - M[c];
			double nrd = (errors + nonref_matches) ? 100.0 * (double)errors / (double)(errors + nonref_matches) : 0.0;
			fd << " " << fixed(rounded6(nrd), 3);
			write_rsquared(fd, blk.gt[i], blk.ds[i]);
			fd << "\n";
		}
	}
	close_written_file(fd, name);
}

void call_set::write_bin_report(const std::string& name) const {
	const int G = ploidy + 1;
	const report_block blocks[] = {
		{"GCsSAF", "SNPs", grp_mismatches_snp, grp_totals_snp, grp_gt_snp, grp_ds_snp, grp_af_snp},
		{"GCsIAF", "indels", grp_mismatches_indel, grp_totals_indel, grp_gt_indel, grp_ds_indel, grp_af_indel},
		{"GCsVAF", "Variants: SNPs + indels", grp_mismatches_all, grp_totals_all, grp_gt_all, grp_ds_all, grp_af_all}};
	output_file fd(name);
	check_opened(fd, name);
	vrb.bullet("Concordance by frequency bin: [" + name + "]");
	for (const report_block& blk : blocks) {
		fd << "#Genotype concordance by allele frequency bin (" << blk.label << ")\n";
		fd << "#" << blk.tag << " id n_genotypes mean_AF " << class_header(ploidy)
		   << (ploidy > 1 ? " AA_hom_mimatches_rate_percent" : "") << " best_gt_rsquared imputed_ds_rsquared\n";
		for (int b = 0; b < n_bins; b++) {
			const uint64_t* M = blk.mismatches.data() + (size_t)b * G;
			const uint64_t* T = blk.totals.data() + (size_t)b * G;
			// The first number is how many values the frequency statistic of the bin received, the
			// second their mean.
			fd << blk.tag << " " << b << " " << blk.af[b].size() << " " << fixed(blk.af[b].mean(), 6);
			write_counts(fd, M, T, G);
			write_rates(fd, M, T, G, 3);
			write_rsquared(fd, blk.gt[b], blk.ds[b]);
			fd << "\n";
		}
	}
	close_written_file(fd, name);
}

// Unlike the bin report, this one covers only the combined variants, has no column titles, and
// writes mismatches and totals in pairs per class instead of matches and mismatches. The rates
// have 6 decimals, and no correlations are given; those are in the rsquare report.
void call_set::write_group_report(const std::string& name) const {
	const int G = ploidy + 1;
	output_file fd(name);
	check_opened(fd, name);
	vrb.bullet("Concordance by group: [" + name + "]");
	fd << "#Genotype concordance by group bin (Variants: SNPs + indels)\n";
	// g is the order in which the groups first appeared in the groups file.
	for (size_t g = 0; g < group_names.size(); g++) {
		const uint64_t* M = grp_mismatches_all.data() + g * G;
		const uint64_t* T = grp_totals_all.data() + g * G;
		fd << g << " " << group_names[g] << " " << grp_af_all[g].size() << " " << fixed(grp_af_all[g].mean(), 6);
		for (int c = 0; c < G; c++) fd << " " << M[c] << " " << T[c];
		write_rates(fd, M, T, G, 6);
		fd << "\n";
	}
	close_written_file(fd, name);
}

// Bins of the largest imputed probability: do the genotypes called with
// probability p match about a fraction p of the time?
void call_set::write_calibration_report(const std::string& name) const {
	const int G = ploidy + 1;
	const count_block blocks[] = {{"GCsSC", "SNPs", cal_mismatches_snp, cal_totals_snp},
								  {"GCsIC", "indels", cal_mismatches_indel, cal_totals_indel},
								  {"GCsVC", "Variants: SNPs + indels", cal_mismatches_all, cal_totals_all}};
	vrb.bullet("Concordance per calibration bin: [" + name + "]");
	output_file fd(name);
	check_opened(fd, name);
	for (const count_block& blk : blocks) {
		fd << "#Genotype caoncordance by calibration bin (" << blk.label << ")\n";
		fd << "#" << blk.tag << " id start_bin end_bin avg_bin " << class_header(ploidy)
		   << (ploidy > 1 ? " AA_hom_mimatches_rate_percent" : "") << " all_mismatches_rate_percent\n";
		for (int l = 0; l < 100; l++) {
			const uint64_t* M = blk.mismatches.data() + (size_t)l * G;
			const uint64_t* T = blk.totals.data() + (size_t)l * G;
			// Row 42 covers 0.42 to 0.43 and has the midpoint 0.425, whatever probabilities fell
			// into it.
			float start = (float)l * 0.01f, end = (float)(l + 1) * 0.01f;
			double avg = (double)start + (double)0.005f;
			fd << blk.tag << " " << l << " " << fixed(start, 2) << " " << fixed(end, 2) << " " << fixed(avg, 3);
			write_counts(fd, M, T, G);
			uint64_t sum_m = 0, sum_t = 0;
			for (int c = 0; c < G; c++) {
				// The third class is written with 4 decimals, the others with 6; haploids have no
				// third class.
				fd << " " << fixed(rate(M[c], T[c]), c == 2 ? 4 : 6);
				sum_m += M[c];
				sum_t += T[c];
			}
			// Pooled over the classes, not an average of their rates: 1 mismatch in 10 and 0 in 90
			// give 1%, not 5%.
			fd << " " << fixed(rate(sum_m, sum_t), 6) << "\n";
		}
	}
	close_written_file(fd, name);
}

// Default notation: the squared correlations per bin or group, the
// correlations per sample not squared.
void call_set::write_rsquare_reports(const std::string& prefix) const {
	std::string name = prefix + ".rsquare.grp.txt.gz";
	output_file fr(name);
	check_opened(fr, name);
	vrb.bullet("Rsquare per frequency bin");
	set_default_format(fr);
	// The same choice of rows as in allocate_accumulators, so every index stays within the arrays.
	size_t n_rows = (n_bins > 0) ? (size_t)n_bins : group_names.size();
	for (size_t b = 0; b < n_rows; b++) {
		double r_gt = grp_gt_all[b].corrXY(), r_ds = grp_ds_all[b].corrXY();
		fr << b << " " << grp_af_all[b].size() << " " << grp_af_all[b].mean() << " " << r_gt * r_gt << " "
		   << r_ds * r_ds << "\n";
	}
	close_written_file(fr, name);

	vrb.bullet("Rsquare per sample");
	name = prefix + ".rsquare.spl.txt.gz";
	output_file fs(name);
	check_opened(fs, name);
	// Set anew because this is another stream with its own format state. Being unsquared, the
	// values below keep their sign, so a negative correlation stays visible.
	set_default_format(fs);
	for (int i = 0; i < N; i++)
		fs << sample_names[i] << " " << spl_gt_all[i].corrXY() << " " << spl_ds_all[i].corrXY() << "\n";
	close_written_file(fs, name);
}
