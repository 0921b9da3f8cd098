#ifndef VESTRIX_GENOTYPE_READER_H
#define VESTRIX_GENOTYPE_READER_H

#include "genotype_set.h"
#include "haplotype_set.h"
#include "variant_map.h"

#include <htslib/synced_bcf_reader.h>
#include <htslib/vcf.h>

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

// Reads the target likelihoods and the reference haplotypes of the input
// region into the run's containers: a scan pass that counts, then a parse
// pass that fills containers allocated once at their final size.
class genotype_reader {
public:
	haplotype_set& H;
	genotype_set& G;
	variant_map& V;

	std::string region;
	bool impute_reference_only_variants;
	bool input_GL;
	bool ban_repeated_sample_names;

	std::vector<std::string> target_names;
	std::set<std::string> initializing_samples;
	std::map<std::string, int> samples_ploidy;
	std::vector<int> ploidy_ref;
	int n_target_haploid;
	int n_target_diploid;

	bcf_hdr_t* ref_header;
	int* imap;  // kept reference sample -> its column in the panel

	uint64_t n_variants;
	uint64_t n_variants_in_target;
	uint64_t n_variants_ref_only;
	uint64_t n_target_samples;
	uint64_t n_ref_samples;

	genotype_reader(haplotype_set& H, genotype_set& G, variant_map& V, const std::string& region,
					bool impute_reference_only_variants, bool input_GL, bool ban_repeated_sample_names);
	~genotype_reader();
	genotype_reader(const genotype_reader&) = delete;
	genotype_reader& operator=(const genotype_reader&) = delete;

	void readInitializingSamples(std::string file);
	void readSamplesFilePloidy(std::string file);
	void readGenotypes(std::string target_file, std::string reference_file, int threads);

	void initReader(bcf_srs_t* sr, std::string& target_file, std::string& reference_file, int threads);
	void scanGenotypes(bcf_srs_t* sr);
	void parseGenotypes(bcf_srs_t* sr);
	void set_ploidy_ref(bcf1_t* rec);
	void allocateGenotypes();

private:
	bool keptLine(bcf_srs_t* sr) const;
	void setTargetPloidy();
	void readReferenceAlleles(bcf1_t* rec, uint64_t site, unsigned int& cref, unsigned int& calt);
	void readTargetLikelihoods(bcf1_t* target, bcf1_t* ref, uint64_t site);
	std::string siteText(bcf1_t* ref) const;

	// Headers of the parse pass's readers: records are decoded with the header they were read with.
	const bcf_hdr_t* target_hdr;
	const bcf_hdr_t* panel_hdr;
	uint64_t n_panel_samples;  // samples of the panel file before any is dropped
	int gt_stride;  // GT values per panel sample at the first kept site
	std::vector<uint32_t> gt_column;  // per reference haplotype, its GT value at that stride
	// Work arrays reused by every record of the parse pass.
	int32_t* gt_buffer;
	int n_gt_buffer;
	int32_t* pl_buffer;
	int n_pl_buffer;
	float* gl_buffer;
	int n_gl_buffer;
};

#endif
