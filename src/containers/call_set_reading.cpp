/*
 * Walks each set of truth, imputed and frequency files in step, hands the records present in all
 * three to compare_variant, and prints a summary per set. The first set fixes the compared
 * samples, their ploidy and the size of the counters; later sets must contain those same samples.
 * One call_set_work carries headers, index maps and tallies through a set and is reused for the
 * next, while the accumulators of call_set keep growing across sets. Headers taken from a reader
 * are valid only while that reader is open, so every set opens its reader first and destroys it
 * last.
 */
#include "call_set.h"

#include "genomic_region.h"
#include "memory_guard.h"
#include "record_fields.h"
#include "synced_reader.h"
#include "synced_reader_guard.h"
#include "shared_tables.h"
#include "string_utils.h"
#include "verbose.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <unordered_set>

namespace {

// A line of its own, without bullet mark, on the screen and in the log.
void plain_line(const std::string& text) {
	if (vrb.to_screen) std::cout << text << std::endl;
	if (vrb.to_log) vrb.log_stream << text << std::endl;
}

std::string percent(uint64_t a, uint64_t b) {
	float p = (float)a * 100.0f / (float)b;
	return stb.str((double)p);
}

// For counts that may be zero, such as the genotypes of one variant type: a file without indels
// prints a dash instead of dividing by zero.
std::string percent_or_dash(uint64_t a, uint64_t b) { return b > 0 ? percent(a, b) : std::string("-"); }

std::string plural(int n) { return n == 1 ? "" : "s"; }

// The restricted header must list the selection, in selection order.
bool holds_selection(const bcf_hdr_t* hdr, const std::vector<char*>& selection) {
	// bcf_hdr_subset leaves out names it does not find, so a count that differs reveals a missing
	// sample. The names are compared too, because sample s must mean the same individual in both
	// files.
	if (!hdr || bcf_hdr_nsamples(hdr) != (int)selection.size()) return false;
	for (size_t s = 0; s < selection.size(); s++)
		if (strcmp(hdr->samples[s], selection[s]) != 0) return false;
	return true;
}

// The synced reader of one set: validation, imputed, frequency, in this order.
bcf_srs_t* open_set_reader(const std::string& ftruth, const std::string& festimated, const std::string& ffrequency,
						   const std::string& region, int nthreads, call_set_work& work) {
	bcf_srs_t* sr = bcf_sr_init();
	// Records are paired only when their alleles match as well as their position, so a different
	// ALT at the same site is not compared.
	sr->collapse = COLLAPSE_NONE;
	bcf_sr_set_opt(sr, BCF_SR_REQUIRE_IDX);
	// The calling thread counts as one, so 4 requested threads start 3 more.
	if (nthreads > 1) start_reader_threads(sr, nthreads - 1, 3, "the set of [" + festimated + "]");
	// htslib takes commas for separators of its list: it gets the region without thousands separators.
	// A region text htslib cannot parse would leave the reader unrestricted:
	// such a set holds no record instead of the whole files.
	std::vector<genomic_region> parsed;
	std::string why;
	work.region_rejected = !read_region_list(region, largest_indexed_position, parsed, why);
	work.regions = region_list_text(parsed);
	// htslib wants the regions set before the first reader is added, so this has to stay above the
	// three calls below.
	if (!work.region_rejected) work.region_rejected = bcf_sr_set_regions(sr, work.regions.c_str(), 0) != 0;
	add_reader_building_index(sr, ftruth, nthreads);
	add_reader_building_index(sr, festimated, nthreads);
	add_reader_building_index(sr, ffrequency, nthreads);
	work.imp_file = festimated;
	// These indices follow the order in which the readers were added. The headers belong to the
	// reader: they must not be destroyed here and are refreshed whenever the set is reopened.
	work.val_hdr_full = bcf_sr_get_header(sr, 0);
	work.imp_hdr_full = bcf_sr_get_header(sr, 1);
	work.frq_hdr = bcf_sr_get_header(sr, 2);
	return sr;
}

}  // namespace

void call_set::readData(std::vector<std::string>& ftruth, std::vector<std::string>& festimated,
						std::vector<std::string>& ffrequencies, std::vector<std::string>& regions,
						boost::program_options::variables_map& options) {
	call_set_work work;
	work.af_tag = options["af-tag"].as<std::string>();
	work.gt_validation = options.count("gt-validation") > 0;
	work.gt_target = options.count("gt-target") > 0;
	work.use_alt_af = options.count("use-alt-af") > 0;
	work.samples_given = options.count("samples") > 0;
	int nthreads = options["thread"].as<int>();
	fploidy = 2;

	// Filled by the first set and reused by the later ones. The names are strdup copies, freed
	// after the last set.
	std::vector<char*> selection;
	std::vector<int> val_imap, imp_imap;
	uint64_t n_variants_total = 0;
	size_t n_sets = ftruth.size();

	for (size_t i = 0; i < n_sets; i++) {
		vrb.title("Reading set of input files [" + stb.str(i + 1) + "/" + stb.str(n_sets) + "]");
		// Names and region as the list gives them: any text until a file opens.
		vrb.bullet("Truth       [" + excerpt(ftruth[i]) + "]");
		vrb.bullet("Estimates   [" + excerpt(festimated[i]) + "]");
		vrb.bullet("Frequencies [" + excerpt(ffrequencies[i]) + "]");
		vrb.bullet("Region      [" + excerpt(regions[i]) + "]");

		bcf_srs_t* sr = open_set_reader(ftruth[i], festimated[i], ffrequencies[i], regions[i], nthreads, work);
		if (i == 0) {
			// Finding the ploidy of a mixed file reads ahead: start the set again.
			if (setup_samples(work, festimated[i], regions[i], sr, selection, val_imap, imp_imap)) {
				bcf_sr_destroy(sr);
				sr = open_set_reader(ftruth[i], festimated[i], ffrequencies[i], regions[i], nthreads, work);
			}
		} else
			restrict_to_selection(work, selection, val_imap, imp_imap, ftruth[i], festimated[i]);
		// Plain pointers into the vectors, so the maps must not be resized while the set is being
		// compared.
		work.val_imap = val_imap.data();
		work.imp_imap = imp_imap.data();
		// Needs N and the ploidy counts, which setup_samples has set during the first set.
		work.begin_set(N, 2 * (size_t)n_haploid + 3 * (size_t)n_diploid);

		synced_reader_guard guard(sr, work.regions);
		// The count is the number of files holding the current record, and 0 ends the walk. A
		// rejected region gives 0 at once, so the reader is never advanced.
		while (int n_files = work.region_rejected ? 0 : guard.next_line()) {
			if (n_files == 3)
				compare_variant(work, bcf_sr_get_line(sr, 0), bcf_sr_get_line(sr, 1), bcf_sr_get_line(sr, 2));
		}
		// A read error ends the walk early: results would silently miss the rest.
		if (sr->errnum) vrb.error("Failed to read set [" + stb.str(i + 1) + "]: " + bcf_sr_strerror(sr->errnum));
		// Must come before end_set, which empties the ploidy counts this check reads.
		check_validation_ploidy(work, ftruth[i], festimated[i]);

		work.end_set();
		bcf_sr_destroy(sr);
		// Still valid after end_set, which leaves the tallies alone; the next begin_set resets
		// them.
		n_variants_total += work.n_any;
		print_set_summary(work);
	}

	for (char* name : selection) free(name);
	plain_line("");
	vrb.bullet("Total #variants = " + stb.str(n_variants_total));
	if (n_bins == 0) {
		size_t n_seen = 0;
		// The flag adds 0 or 1, so a site met in several sets is counted once.
		for (const auto& entry : group_map) n_seen += entry.second.second;
		vrb.bullet("Total #variants in groups found = " + stb.str(n_seen));
	}
}

void call_set::restrict_to_selection(call_set_work& work, std::vector<char*>& selection, std::vector<int>& val_imap,
									 std::vector<int>& imp_imap, const std::string& truth_file,
									 const std::string& imputed_file) const {
	// Writes the column of each selected sample into the two maps, which have kept the size given
	// by the first set. The columns may differ from set to set, hence the new subset every time.
	work.val_hdr = bcf_hdr_subset(work.val_hdr_full, N, selection.data(), val_imap.data());
	work.imp_hdr = bcf_hdr_subset(work.imp_hdr_full, N, selection.data(), imp_imap.data());
	// Later sets reuse the first selection: each of its samples must be there.
	if (!holds_selection(work.val_hdr, selection))
		vrb.error("Samples compared in the first set of files are missing in [" + truth_file + "]");
	if (!holds_selection(work.imp_hdr, selection))
		vrb.error("Samples compared in the first set of files are missing in [" + imputed_file + "]");
}

// Runs for the first set only. The order matters: choosing the samples gives N, the ploidy of each
// sample needs N and fploidy, and the accumulators need the ploidy counts. Returns true when
// fploidy is negative, which means that the reader was advanced to look at a record.
bool call_set::setup_samples(call_set_work& work, const std::string& imputed_file, const std::string& region,
							 bcf_srs_t* sr, std::vector<char*>& selection, std::vector<int>& val_imap,
							 std::vector<int>& imp_imap) {
	select_samples(work, selection, val_imap, imp_imap);
	read_fploidy(work.imp_hdr, imputed_file);

	sample_ploidy.assign(N, 0);
	sample_offset.assign(N, 0);
	n_haploid = n_diploid = 0;
	// A negative fploidy marks a file of mixed ploidy and its absolute value the highest one. This
	// is provisional: ploidy becomes 1 or 2 below, once the selected samples are known.
	ploidy = std::abs(fploidy);
	if (fploidy > 0) {
		for (int s = 0; s < N; s++) {
			sample_ploidy[s] = fploidy;
			// With one ploidy for everybody the offsets are regular: diploid sample 4 starts at 3
			// * 4 = 12.
			sample_offset[s] = (fploidy + 1) * s;
		}
		if (fploidy == 2) n_diploid = N;
		else n_haploid = N;
	} else
		read_mixed_ploidy(work, imputed_file, region, sr, imp_imap.data());
	allocate_accumulators(std::abs(fploidy) + 1);
	vrb.bullet("#overlapping samples = " + stb.str(n_haploid + n_diploid) + " [" + stb.str(n_haploid) + " haploid" +
			   plural(n_haploid) + "/ " + stb.str(n_diploid) + " diploid" + plural(n_diploid) + "]");
	// What counts is the selection, not the file: a mixed file passes if the samples kept are all
	// haploid or all diploid.
	if (n_diploid == 0) ploidy = 1;
	else if (n_haploid > 0)
		vrb.error("Samples with mixed ploidy detected. In order to get a correct value of the concordance metrics it "
				  "is necessary to split the study samples by ploidy before running VESTRIX_concordance or use the "
				  "--samples option.");
	else ploidy = 2;
	return fploidy < 0;
}

// Keeps the samples present in both files. With --samples they follow the order of the samples
// file, and names missing from either side are left out without a message. Otherwise the order is
// that of a hash set, so nothing may rely on it matching the columns of a file.
void call_set::select_samples(call_set_work& work, std::vector<char*>& selection, std::vector<int>& val_imap,
							  std::vector<int>& imp_imap) {
	std::unordered_set<std::string> val_names, common;
	for (int s = 0; s < bcf_hdr_nsamples(work.val_hdr_full); s++) val_names.insert(work.val_hdr_full->samples[s]);
	for (int s = 0; s < bcf_hdr_nsamples(work.imp_hdr_full); s++)
		if (val_names.count(work.imp_hdr_full->samples[s])) common.insert(work.imp_hdr_full->samples[s]);
	if (!work.samples_given) subset_list.assign(common.begin(), common.end());
	// htslib takes an array of char pointers, so each name is copied; readData frees the copies.
	for (const std::string& name : subset_list)
		if (common.count(name)) selection.push_back(strdup(name.c_str()));
	if (selection.empty()) vrb.error("No sample in common between datasets");

	val_imap.assign(selection.size(), 0);
	imp_imap.assign(selection.size(), 0);
	// Cleared so that a value found afterwards stems from the subsetting. It is saved after the
	// first call because the second could overwrite it, and the first failure is the one reported.
	errno = 0;
	work.val_hdr = bcf_hdr_subset(work.val_hdr_full, (int)selection.size(), selection.data(), val_imap.data());
	int error = errno;
	work.imp_hdr = bcf_hdr_subset(work.imp_hdr_full, (int)selection.size(), selection.data(), imp_imap.data());
	if (!error) error = errno;
	if (!holds_selection(work.val_hdr, selection) || !holds_selection(work.imp_hdr, selection))
		call_failed("Error occurred while subsetting truth samples", error);
	N = bcf_hdr_nsamples(work.val_hdr);
	sample_names.clear();
	for (int s = 0; s < N; s++) sample_names.push_back(work.val_hdr->samples[s]);
}

void call_set::read_fploidy(const bcf_hdr_t* imp_hdr, const std::string& imputed_file) {
	imputed_origin = read_fploidy_line(imp_hdr, imputed_file);
	// A missing declaration only warns: the run goes on with the value that read_fploidy_line
	// returned.
	if (!imputed_origin.declared)
		vrb.warning("Cannot retrieve FPLOIDY flag in VCF header [" + imputed_file +
					"], used VESTRIX version < 1.1.0? Assuming diploid genotypes [FPLOIDY=2].");
	fploidy = imputed_origin.fploidy;
	// at() throws for a ploidy code without a message, so a new code needs its entry in that
	// table.
	vrb.bullet("FPLOIDY = " + stb.str(fploidy) + " [" + fploidy_to_msg.at(fploidy) + "]");
}

void call_set::read_mixed_ploidy(call_set_work& work, const std::string& imputed_file, const std::string& region,
								 bcf_srs_t* sr, int* imp_imap) {
	// A haploid sample ends its GT with the vector-end marker.
	bcf1_t* rec = nullptr;
	// Skips sites known only to the other files until one has a record in the imputed file. A
	// rejected region skips the search and ends in the error below.
	while (!work.region_rejected && bcf_sr_next_line(sr)) {
		if (bcf_sr_has_line(sr, 1)) {
			rec = bcf_sr_get_line(sr, 1);
			break;
		}
	}
	if (!rec)
		vrb.error("Cannot determine the ploidy of the samples: no record of [" + imputed_file + "] in region [" +
				  region + "]");
	// Cuts the record down to the selected samples, in selection order, so that GT value pairs
	// line up with sample_ploidy and with the restricted header. This changes the reader's own
	// record, another reason to reopen the set afterwards.
	bcf_subset(work.imp_hdr_full, rec, N, imp_imap);
	int32_t* gt = nullptr;
	int m_gt = 0;
	int n_gt = get_genotypes(work.imp_hdr, rec, &gt, &m_gt);
	const bool read = read_first_record_ploidy(gt, n_gt, sample_ploidy, n_haploid, n_diploid);
	free(gt);
	if (!read)
		vrb.error("Cannot determine the ploidy of the samples: the first record of [" + imputed_file +
				  "] does not hold two FORMAT/GT values per sample");
	// Each sample's classes follow those of the samples before it: 3 for a diploid, 2 for a haploid.
	int offset = 0;
	// Ploidies 2, 1, 2 give the offsets 0, 3 and 5.
	for (int s = 0; s < N; s++) {
		sample_offset[s] = offset;
		offset += sample_ploidy[s] + 1;
	}
	imputed_origin.first_site = record_site(work.imp_hdr_full, rec);
}

// A sample is reported only if its ploidy differed at least once and never agreed. One that
// differs at 5 sites and agrees at 1 passes; one without any comparable genotype passes too.
void call_set::check_validation_ploidy(const call_set_work& w, const std::string& truth_file,
									   const std::string& imputed_file) const {
	// Named: the first such sample in the imputed file, not in comparison order.
	int first = -1, count = 0;
	for (int s = 0; s < N; s++)
		if (w.ploidy_differs[s] > 0 && w.ploidy_agrees[s] == 0) {
			// imp_imap holds the column in the imputed file, so the smallest value is the sample
			// listed first there.
			if (first < 0 || w.imp_imap[s] < w.imp_imap[first]) first = s;
			count++;
		}
	if (first < 0) return;
	auto named = [](int p) { return std::string(p == 1 ? "haploid" : "diploid"); };
	std::string others = count > 1 ? " (and " + stb.str(count - 1) + " other sample" + plural(count - 1) +
										 " whose ploidy differs)"
								   : "";
	// 3 - p swaps the two ploidies: 1 becomes 2 and 2 becomes 1.
	vrb.error("Sample [" + sample_names[first] + "] is " + named(3 - sample_ploidy[first]) + " in [" + truth_file +
			  "] but " + named(sample_ploidy[first]) + " in [" + imputed_file + "] " + imputed_origin.text() + others +
			  ": genotypes of two ploidies cannot be compared; leave such samples out with --samples");
}

void call_set::print_set_summary(const call_set_work& w) const {
	// Printed ahead of the two errors below, so that discarded sites are shown even when nothing
	// else is left to report.
	if (w.n_nobin > 0)
		vrb.bullet("#variants discarded as no associated bin can be set (e.g. AF<=0 or AF>1) = " + stb.str(w.n_nobin));
	if (w.n_overlap == 0)
		vrb.error("No variant found in the intersection of files. Files are probably not aligned correctly. Please "
				  "verify that chromosome names and regions are matching for the imputed, validation and allele "
				  "frequency file.");
	// Stopping here also keeps the percentages of n_any below from dividing by zero.
	if (w.n_any == 0)
		vrb.error("No usable validation variant has been found in the intersection of files. Verify that the "
				  "validation file has FORMAT/PL and FORMAT/DP fields defined, the imputed file has FORMAT/DS and "
				  "FORMAT/GP fields defined in the same region and the allele frequency file has the INFO/AF (or "
				  "--af-tag) field defined at every marker.");
	plain_line("");
	vrb.bullet("#variants in the overlap (biallelic SNPs and indels) = " + stb.str(w.n_overlap));
	vrb.bullet("#variants with all genotypes in the validation data = " + stb.str(w.n_all));
	vrb.bullet("#variants with at least one genotype in the validation data = " + stb.str(w.n_any) + " [SNPs = " +
			   stb.str(w.n_any_snp) + " (" + percent(w.n_any_snp, w.n_any) + "%), indels = " + stb.str(w.n_any_indel) +
			   " (" + percent(w.n_any_indel, w.n_any) + "%)]");
	vrb.bullet("#genotypes used in validation = " + stb.str(w.n_gen) + " [#SNPs = " + stb.str(w.n_gen_snp) + " (" +
			   percent(w.n_gen_snp, w.n_gen) + "%), indels = " + stb.str(w.n_gen_indel) + " (" +
			   percent(w.n_gen_indel, w.n_gen) + "%)]");
	plain_line("");
	vrb.bullet("Statistics on discarded true genoypes:");
	plain_line("     #FORMAT/DP missing: " + stb.str(w.n_dp_missing));
	plain_line("     #FORMAT/DP < MinDP: " + stb.str(w.n_dp_low));
	// n_true_missing counts PLs or GTs depending on the validation mode, so only the label
	// changes. The low-probability and tie counts are shown for PLs alone.
	if (!w.gt_validation) {
		plain_line("     #Missing/malformatted PLs: " + stb.str(w.n_true_missing));
		plain_line("     #Max(GLs) < MinPROB: " + stb.str(w.n_true_lowprob));
		plain_line("     #Other (e.g. PLs have the same value): " + stb.str(w.n_true_tie));
	} else
		plain_line("     #Missing/malformatted GTs: " + stb.str(w.n_true_missing));
	plain_line("");
	vrb.bullet("Statistics on discarded dosages / genotype probabilities:");
	plain_line("     #Missing/malformatted DSs: " + stb.str(w.n_ds_bad));
	// The same holds for n_gp_bad, which counts GTs when hard calls are used for the imputed side.
	if (!w.gt_target) plain_line("     #Missing/malformatted GPs: " + stb.str(w.n_gp_bad));
	else plain_line("     #Missing/malformatted GTs: " + stb.str(w.n_gp_bad));
	plain_line("     #Other (e.g. no unique best-guess genotype): " + stb.str(w.n_imp_tie));
	plain_line("");
	// Mismatches over compared genotypes: 3 errors among 200 give 1.5%.
	vrb.bullet("Error rate in this file = " + percent(w.n_err, w.n_gen) + "% [SNPs = " +
			   percent_or_dash(w.n_err_snp, w.n_gen_snp) + "%, indels = " +
			   percent_or_dash(w.n_err_indel, w.n_gen_indel) + "%)]");
}
