#ifndef VESTRIX_PLOIDY_CHECK_H
#define VESTRIX_PLOIDY_CHECK_H

// The ploidy a phased chunk or ligated file gives each sample (its ##FPLOIDY
// line, or its first record when the line says -2) against the ploidy its
// records show: an edited file must not be read on the wrong scale.

#include <htslib/vcf.h>

#include <cstdint>
#include <string>
#include <vector>

// Ploidy of one sample's GT values: 1 when the second slot is the vector end
// or absent, 2 otherwise; 0 when they cannot tell (no value, or a lone missing
// allele, which is how htslib stores "." whatever the ploidy).
inline int gt_ploidy(const int32_t* v, int n_values) {
	if (n_values < 1 || v[0] == bcf_int32_vector_end) return 0;
	if (n_values == 1 || v[1] == bcf_int32_vector_end) return v[0] < 2 ? 0 : 1;
	return 2;
}

// Ploidy of one sample's GP values: two before the vector end are haploid,
// three diploid; 0 for any other count (a lone "." included).
inline int gp_ploidy(const float* v, int n_values) {
	int n = 0;
	while (n < n_values && !bcf_float_is_vector_end(v[n])) n++;
	return n == 2 ? 1 : n == 3 ? 2 : 0;
}

// Where the samples' ploidy of a run comes from.
struct ploidy_origin {
	int fploidy = 2;
	bool declared = false;   // a ##FPLOIDY line, not the default
	std::string file;        // whose header, or first record, gave it
	std::string first_site;  // ##FPLOIDY=-2: that record, as contig:position

	// For messages, e.g. "by ##FPLOIDY=2 in the header of [f]".
	std::string text() const;
};

// The ploidy a header gives its samples by its ##FPLOIDY line: 2 all diploid,
// 1 all haploid, -2 mixed (each sample's own from the first record). Fatal,
// the line and the file named, when the value is no such whole number or when
// two lines give two values (one value twice is one line). Without the line,
// declared is false and fploidy 2: each program says so in its own words.
ploidy_origin read_fploidy_line(const bcf_hdr_t* hdr, const std::string& file);

// Each sample's ploidy in the first record of a mixed file (##FPLOIDY=-2),
// from its FORMAT/GT values: a haploid sample ends its two slots with the
// vector-end marker. Counted in n_haploid and n_diploid. False, nothing
// changed, unless gt holds two values for each of the ploidy.size() samples.
bool read_first_record_ploidy(const int32_t* gt, int n_values, std::vector<int>& ploidy, int& n_haploid,
							  int& n_diploid);

// "contig:position" of a record.
std::string record_site(const bcf_hdr_t* hdr, const bcf1_t* record);

// Fatal: sample shows `shown` in field (FORMAT/GT, FORMAT/GP) at site of
// file, where origin gives it `expected`.
void refuse_record_ploidy(const ploidy_origin& origin, const std::string& sample, int shown, int expected,
						  const std::string& field, const std::string& site, const std::string& file);

#endif
