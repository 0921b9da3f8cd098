#ifndef VESTRIX_GENOTYPE_READER_H
#define VESTRIX_GENOTYPE_READER_H

#include "genotype_set.h"
#include "haplotype_set.h"
#include "hts_utils.h"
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
	void parseGenotypes(bcf_srs_t* sr, int threads);
	void set_ploidy_ref(bcf1_t* rec);
	void allocateGenotypes();

private:
	bool keptLine(bcf_srs_t* sr) const;
	void setTargetPloidy();
	// A site whose one-byte GT values wait, copied out of the reader's record,
	// for a thread to turn them into the site's row of the matrix.
	struct pending_site {
		variant* v;
		uint64_t site;
		bool filled;  // the row is written already (GT values wider than a byte)
		int stride;
		std::vector<int8_t> gt;
	};
	// Checks the GT of a reference record; fills its row and calt unless the
	// values are single bytes, whose field it then returns.
	bcf_fmt_t* readReferenceAlleles(bcf1_t* rec, uint64_t site, unsigned int& calt);
	// Reads kept sites into sites, up to a batch; GT values of one byte are left there to unpack.
	size_t readSites(synced_reader_guard& guard, bcf_srs_t* sr, std::vector<pending_site>& sites, bool copy_gt);
	unsigned char* referenceRow(uint64_t site) { return &H.hap_matrix[site * (H.row_bits >> 3)]; }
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
	std::vector<pending_site> pending[2];  // sites read, whose rows are being filled or wait
	size_t batch;  // sites per batch, once the first site is read
	uint64_t parsed;  // sites read so far
	float progress_step;
	float progress_fraction;
};

#endif
