#include "sampler.h"

#include "record_fields.h"
#include "synced_reader.h"
#include "synced_reader_guard.h"
#include "staged_file.h"
#include "vcf_output.h"
#include "memory_guard.h"
#include "ploidy_check.h"
#include "random_number_generator.h"
#include "shared_tables.h"
#include "string_utils.h"
#include "timer.h"
#include "verbose.h"

#include <htslib/synced_bcf_reader.h>
#include <htslib/vcf.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <iostream>

namespace {

// The leading base-10 number of a header value, 0 when there is none.
long leading_integer(const std::string& text) {
	long value = strtol(text.c_str(), NULL, 10);
	if (value > INT_MAX) return INT_MAX;
	if (value < INT_MIN) return INT_MIN;
	return value;
}

// A line that is neither title nor bullet, on the screen and in the log.
void plain_line(const std::string& text) {
	if (vrb.to_screen) std::cout << text << std::endl;
	if (vrb.to_log) vrb.log_stream << text << std::endl;
}

// Bit 2c / 2c+1 of a packed HS value: first / second haplotype of iteration c.
inline int hs_allele(int hs, int bit) { return (int)(((unsigned int)hs >> bit) & 1u); }

// Any input GT value coding allele 1, whatever its phase; everything else is REF.
inline bool gt_is_alt(int32_t code) { return code >= 0 && (code >> 1) == 2; }

// Fatal unless GT holds exactly max_ploidy values per sample.
void check_gt_count(const bcf_hdr_t* hdr, const bcf1_t* line, int count, int nsamples, int max_ploidy) {
	if (count < 0) vrb.error("No FORMAT/GT field at site [" + record_site(hdr, line) + "]");
	if (count / nsamples != max_ploidy || count % nsamples)
		vrb.error("FORMAT/GT has " + stb.str(count) + " values for " + stb.str(nsamples) + " samples at site [" +
				  record_site(hdr, line) + "], expected " + stb.str(max_ploidy) + " per sample");
}

// Fatal unless HS holds exactly one valid value per sample.
void check_hs(const bcf_hdr_t* hdr, const bcf1_t* line, const int32_t* hs, int count, int nsamples,
			  const std::vector<std::string>& names) {
	if (count < 0) vrb.error("No FORMAT/HS field at site [" + record_site(hdr, line) + "]");
	if (count != nsamples)
		vrb.error("FORMAT/HS has " + stb.str(count) + " values for " + stb.str(nsamples) + " samples at site [" +
				  record_site(hdr, line) + "], expected 1 per sample");
	// Packed pairs are never negative: a missing value or a vector end would read as REF everywhere.
	for (int i = 0; i < nsamples; i++)
		if (hs[i] < 0)
			vrb.error("FORMAT/HS of sample [" + names[i] + "] at site [" + record_site(hdr, line) +
					  "] is not a valid value");
}

// The reader ends the file at a read error as if it were complete, which would
// silently drop the rest of the records from the output.
void stop_on_read_error(const bcf_srs_t* sr, const std::string& input) {
	if (sr->errnum == bcf_read_error || sr->errnum == vcf_parse_error)
		vrb.error("Failed to read the records of [" + input + "]: " + bcf_sr_strerror(sr->errnum));
}

// The whole input in file order, its index built when missing.
bcf_srs_t* open_input(const std::string& input, int nthreads) {
	bcf_srs_t* sr = bcf_sr_init();
	sr->collapse = COLLAPSE_NONE;
	bcf_sr_set_opt(sr, BCF_SR_REQUIRE_IDX);
	if (nthreads > 1) start_reader_threads(sr, nthreads, 1, "[" + input + "]");
	add_reader_building_index(sr, input, nthreads);
	return sr;
}

// Number of main iterations packed in HS.
int read_nmain(const bcf_hdr_t* hdr) {
	std::string text;
	if (!header_line_value(hdr, "NMAIN", text)) vrb.error("Cannot retrieve NMAIN flag in VCF header");
	const long nmain = leading_integer(text);
	if (nmain < 1 || nmain > 15) vrb.error("NMAIN out of bounds : " + stb.str(nmain));
	vrb.bullet("#main_iterations = " + stb.str(nmain));
	return (int)nmain;
}

ploidy_origin read_fploidy(const bcf_hdr_t* hdr, const std::string& input) {
	ploidy_origin origin = read_fploidy_line(hdr, input);
	if (!origin.declared)
		vrb.warning("Cannot retrieve FPLOIDY flag in VCF header [" + input +
					"], used a version of VESTRIX < 1.1.0? Assuming diploid genotypes only [FPLOIDY=2].");
	vrb.bullet("FPLOIDY = " + stb.str(origin.fploidy) + " [" + fploidy_to_msg.at(origin.fploidy) + "]");
	return origin;
}

// Ploidy of every sample of a mixed file, from its first record: a haploid
// sample ends its GT with the vector-end marker.
void read_mixed_ploidy(const bcf_hdr_t* hdr, bcf1_t* line, int max_ploidy, std::vector<int>& ploidy,
					   int& n_haploid, int& n_diploid) {
	const int nsamples = (int)ploidy.size();
	int32_t* gt = NULL;
	int n_gt_arr = 0;
	const int n_gt = get_genotypes(hdr, line, &gt, &n_gt_arr);
	const bool read = read_first_record_ploidy(gt, n_gt, ploidy, n_haploid, n_diploid);
	free(gt);
	// Not two values per sample: the count check says what the record holds.
	if (!read) check_gt_count(hdr, line, n_gt, nsamples, max_ploidy);
}

// The haplotype pair written for each sample, record after record: in sample
// mode the pair of one main iteration drawn per sample, in solve mode the
// genotype with each heterozygous site oriented against the sample's
// previous one.
class pair_writer {
public:
	pair_writer(bool sample_mode, int nmain, int max_ploidy, const std::vector<int>& ploidy,
				const ploidy_origin& origin)
		: sample_mode(sample_mode), nmain(nmain), max_ploidy(max_ploidy), ploidy(ploidy), origin(origin) {
		const size_t nsamples = ploidy.size();
		if (nsamples == 0) return;
		sampled_iteration.assign(nsamples, -1);
		last_het_hs.assign(nsamples, -1);
		last_het_phase.assign(nsamples, 0);
		// The only draws of sample mode, all before any record is read.
		if (sample_mode)
			for (size_t i = 0; i < nsamples; i++) sampled_iteration[i] = (int)rng.uniform_int(0, (uint32_t)(nmain - 1));
	}
	~pair_writer() {
		free(gt);
		free(hs);
	}
	pair_writer(const pair_writer&) = delete;
	pair_writer& operator=(const pair_writer&) = delete;

	// Replaces the record's GT by the phased pairs; GT and HS must hold one
	// value per sample and haplotype.
	void rewrite(const bcf_hdr_t* hdr, bcf1_t* line, const std::vector<std::string>& names) {
		const int nsamples = (int)ploidy.size();
		int n_gt = get_genotypes(hdr, line, &gt, &n_gt_arr);
		int n_hs = get_format_int32(hdr, line, "HS", &hs, &n_hs_arr);
		// Before the count: a count off the declared one is mostly a ploidy the header does not tell.
		if (n_gt > 0 && n_gt % nsamples == 0) check_ploidies(hdr, line, n_gt / nsamples, names);
		check_gt_count(hdr, line, n_gt, nsamples, max_ploidy);
		check_hs(hdr, line, hs, n_hs, nsamples, names);
		for (int i = 0; i < nsamples; i++) {
			int32_t* g = gt + max_ploidy * i;
			int a0, a1;
			if (sample_mode) sampled_pair(i, a0, a1);
			else solved_pair(i, g, a0, a1);
			g[0] = bcf_gt_phased(a0);
			if (max_ploidy == 2) g[1] = (ploidy[i] == 2) ? bcf_gt_phased(a1) : bcf_int32_vector_end;
		}
		if (bcf_update_genotypes(hdr, line, gt, max_ploidy * nsamples) < 0)
			out_of_memory("to write FORMAT/GT at site [" + record_site(hdr, line) + "]");
	}

private:
	// Fatal at the first sample, in file order, whose GT shows another ploidy than the one it was given.
	void check_ploidies(const bcf_hdr_t* hdr, const bcf1_t* line, int per_sample,
						const std::vector<std::string>& names) const {
		for (size_t i = 0; i < ploidy.size(); i++) {
			int shown = gt_ploidy(gt + per_sample * i, per_sample);
			if (shown && shown != ploidy[i])
				refuse_record_ploidy(origin, names[i], shown, ploidy[i], "FORMAT/GT", record_site(hdr, line),
									 origin.file);
		}
	}

	void sampled_pair(int i, int& a0, int& a1) const {
		const int k = sampled_iteration[i];
		a0 = hs_allele(hs[i], 2 * k);
		a1 = hs_allele(hs[i], 2 * k + 1);
	}

	void solved_pair(int i, const int32_t* g, int& a0, int& a1) {
		if (ploidy[i] == 1) {
			a0 = a1 = gt_is_alt(g[0]);
			return;
		}
		a0 = gt_is_alt(g[0]);
		a1 = gt_is_alt(g[1]);
		if (a0 == a1) return;
		if (last_het_hs[i] < 0) a0 = 0;
		else a0 = phaseHet(nmain, hs[i], last_het_hs[i], last_het_phase[i] & 1u, (last_het_phase[i] >> 1) & 1u);
		a1 = 1 - a0;
		last_het_phase[i] = (unsigned char)(a0 | (a1 << 1));
		last_het_hs[i] = hs[i];
	}

	const bool sample_mode;
	const int nmain, max_ploidy;
	const std::vector<int>& ploidy;
	const ploidy_origin& origin;
	std::vector<int> sampled_iteration, last_het_hs;
	std::vector<unsigned char> last_het_phase;  // bit 0: first haplotype, bit 1: second haplotype
	int32_t* gt = NULL;
	int32_t* hs = NULL;
	int n_gt_arr = 0, n_hs_arr = 0;
};

}  // namespace

bool phaseHet(int nmain, int hs_current, int hs_previous, bool first, bool second) {
	int votes_alt = 0, votes_ref = 0;
	for (int j = 0; j < nmain; j++) {
		int p0 = hs_allele(hs_previous, 2 * j), p1 = hs_allele(hs_previous, 2 * j + 1);
		int c0 = hs_allele(hs_current, 2 * j), c1 = hs_allele(hs_current, 2 * j + 1);
		if (c0 == c1 || p0 == p1) continue;
		// Same orientation as written: the first haplotype decides; swapped: the second one does.
		int decider = (p0 == (int)first && p1 == (int)second) ? c0 : c1;
		if (decider) votes_alt++;
		else votes_ref++;
	}
	if (votes_alt != votes_ref) return votes_alt > votes_ref;
	return rng.uniform_double() < 0.5;
}

void sampler::sample() {
	tac.mark();
	fploidy = 2;
	const std::string input = options["input"].as<std::string>();
	const std::string output = options["output"].as<std::string>();
	const int nthreads = options["thread"].as<int>();
	const bool sample_mode = options.count("sample") > 0;
	vrb.title("Generating haplotype pairs for [" + input + "]");

	bcf_srs_t* sr = open_input(input, nthreads);
	synced_reader_guard guard(sr, "");
	bcf_hdr_t* hdr = bcf_sr_get_header(sr, 0);

	vrb.bullet("Extract sample IDs");
	const int nsamples = bcf_hdr_nsamples(hdr);
	sample_names.clear();
	for (int i = 0; i < nsamples; i++) sample_names.push_back(hdr->samples[i]);
	const int nmain = read_nmain(hdr);
	ploidy_origin origin = read_fploidy(hdr, input);
	fploidy = origin.fploidy;

	ploidy.assign(nsamples, 0);
	n_diploid = n_haploid = 0;
	max_ploidy = std::abs(fploidy);
	// The first record of a mixed file is kept for the main pass rather than
	// rewinding the reader.
	bool first_line_pending = false;
	if (fploidy == 2) {
		n_diploid = nsamples;
		ploidy.assign(nsamples, 2);
	} else if (fploidy == 1) {
		n_haploid = nsamples;
		ploidy.assign(nsamples, 1);
	} else {
		if (!guard.next_line()) {
			stop_on_read_error(sr, input);
			vrb.error("No marker found in region");
		}
		if (nsamples == 0) vrb.error("No sample found.");
		read_mixed_ploidy(hdr, bcf_sr_get_line(sr, 0), max_ploidy, ploidy, n_haploid, n_diploid);
		origin.first_site = record_site(hdr, bcf_sr_get_line(sr, 0));
		first_line_pending = true;
	}
	vrb.bullet("#samples = " + stb.str(n_haploid + n_diploid) + " [" + stb.str(n_haploid) + " haploid" +
			   (n_haploid == 1 ? "" : "s") + "/ " + stb.str(n_diploid) + " diploid" + (n_diploid == 1 ? "" : "s") +
			   "]");

	pair_writer pairs(sample_mode, nmain, max_ploidy, ploidy, origin);

	vcf_output out(output);
	if (nthreads > 1) out.compress_with(nthreads);
	bcf_hdr_t* hdr_out = bcf_hdr_dup(hdr);
	if (!hdr_out) out_of_memory("to copy the header of [" + input + "]");
	out.write_header(hdr_out, "Failed to write header to output file");
	int n_records = 0;

	while (first_line_pending || guard.next_line()) {
		first_line_pending = false;
		bcf1_t* line = bcf_sr_get_line(sr, 0);
		if (nsamples == 0) vrb.error("No sample found.");
		pairs.rewrite(hdr, line, sample_names);
		if (bcf_update_format_int32(hdr, line, "HS", NULL, 0) < 0 || bcf_update_format_float(hdr, line, "GP", NULL, 0) < 0 ||
			bcf_update_format_float(hdr, line, "DS", NULL, 0) < 0)
			out_of_memory("to remove FORMAT/HS, GP and DS at site [" + record_site(hdr, line) + "]");
		const vcf_output::written w = out.write(hdr_out, line);
		if (w == vcf_output::written::failed)
			call_failed("Failed to write the record output to file [" + output + "]", out.error());
		if (w == vcf_output::written::cut_short)
			out_of_memory("to write the record at site [" + record_site(hdr, line) + "]");
		n_records++;
	}
	stop_on_read_error(sr, input);

	bcf_hdr_destroy(hdr_out);
	bcf_sr_destroy(sr);
	out.close("Non zero status when closing VCF/BCF file descriptor [" + output + "]");
	if (n_records == 0) vrb.error("No variants to be phased in files");
	vrb.title("Writing completed [L=" + stb.str(n_records) + "] (" + stb.str(tac.seconds_since_mark(), 2) + "s)");

	vrb.title("Creating index");
	if (out.build_index(nthreads)) plain_line("Index successfully created");
	else if (out.regular())
		vrb.warning("Problem building the index for the output file. Try to build it using tabix/bcftools.");
	out.finish();
	publish_outputs();
}
