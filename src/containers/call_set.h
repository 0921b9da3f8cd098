#ifndef VESTRIX_CALL_SET_H
#define VESTRIX_CALL_SET_H

#include "ploidy_check.h"
#include "stats1D.h"
#include "stats2D.h"

#include <boost/program_options.hpp>
#include <htslib/synced_bcf_reader.h>
#include <htslib/vcf.h>

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

// One set of files being read: option values, restricted headers, per-set
// tallies, per-sample work vectors and the htslib field buffers that grow
// once to the record size.
struct call_set_work {
	std::string af_tag;
	bool gt_validation = false, gt_target = false, use_alt_af = false, samples_given = false;
	bool region_rejected = false;  // htslib could not parse the set's region text
	std::string regions;		   // the set's region as handed to htslib
	std::string imp_file;		   // the set's imputed file

	const bcf_hdr_t* val_hdr_full = nullptr;
	const bcf_hdr_t* imp_hdr_full = nullptr;
	const bcf_hdr_t* frq_hdr = nullptr;
	bcf_hdr_t* val_hdr = nullptr;
	bcf_hdr_t* imp_hdr = nullptr;
	int* val_imap = nullptr;
	int* imp_imap = nullptr;

	uint64_t n_overlap = 0, n_nobin = 0, n_all = 0, n_any = 0, n_any_snp = 0, n_any_indel = 0;
	uint64_t n_gen = 0, n_gen_snp = 0, n_gen_indel = 0, n_err = 0, n_err_snp = 0, n_err_indel = 0;
	uint64_t n_dp_missing = 0, n_dp_low = 0, n_true_missing = 0, n_true_lowprob = 0, n_true_tie = 0;
	uint64_t n_ds_bad = 0, n_gp_bad = 0, n_imp_tie = 0;

	std::vector<float> true_probs, imp_probs, imp_ds;
	std::vector<int> imp_gt, val_dp;
	// Per sample, validation records whose PL or GT shows the sample's
	// imputed ploidy, and those showing the other one.
	std::vector<uint64_t> ploidy_agrees, ploidy_differs;
	// Values per sample of the current record's validation PL or GT, imputed GT
	// (0 when unusable) and imputed GP.
	int val_per = 0, gt_per = 0, gp_per = 0;

	float *af_buf = nullptr, *ds_buf = nullptr, *gp_buf = nullptr;
	int32_t *an_buf = nullptr, *ac_buf = nullptr, *val_buf = nullptr, *dp_buf = nullptr, *gt_buf = nullptr;
	int m_af = 0, m_ds = 0, m_gp = 0, m_an = 0, m_ac = 0, m_val = 0, m_dp = 0, m_gt = 0;

	call_set_work() = default;
	call_set_work(const call_set_work&) = delete;
	call_set_work& operator=(const call_set_work&) = delete;
	~call_set_work();
	// Work vectors sized for a set of n_samples samples with n_classes class
	// slots, and zero tallies.
	void begin_set(int n_samples, size_t n_classes);
	// Frees the work vectors and the restricted headers of the set.
	void end_set();
	void reset_tallies();
	void release_headers();
};

class call_set {
public:
	int N;
	int n_bins;
	int minDP;
	float minPROB;
	std::set<std::string> subset_set;
	std::vector<std::string> subset_list;
	std::vector<std::string> sample_names;
	std::vector<double> bins;
	int fploidy;
	ploidy_origin imputed_origin;  // where fploidy and sample_ploidy come from
	std::vector<int> sample_ploidy;
	std::vector<int> sample_offset;
	int n_haploid;
	int n_diploid;
	int ploidy;

	std::vector<uint64_t> spl_mismatches_all, spl_totals_all;
	std::vector<uint64_t> spl_mismatches_snp, spl_totals_snp;
	std::vector<uint64_t> spl_mismatches_indel, spl_totals_indel;
	std::vector<uint64_t> grp_mismatches_all, grp_totals_all;
	std::vector<uint64_t> grp_mismatches_snp, grp_totals_snp;
	std::vector<uint64_t> grp_mismatches_indel, grp_totals_indel;
	std::vector<uint64_t> cal_mismatches_all, cal_totals_all;
	std::vector<uint64_t> cal_mismatches_snp, cal_totals_snp;
	std::vector<uint64_t> cal_mismatches_indel, cal_totals_indel;

	std::vector<std::string> group_names;
	std::vector<stats2D> grp_ds_all, grp_gt_all;
	std::vector<stats1D> grp_af_all;
	std::vector<stats2D> grp_ds_snp, grp_gt_snp;
	std::vector<stats1D> grp_af_snp;
	std::vector<stats2D> grp_ds_indel, grp_gt_indel;
	std::vector<stats1D> grp_af_indel;
	std::map<std::string, std::pair<int, bool>> group_map;

	std::vector<stats2D> spl_ds_all, spl_gt_all;
	std::vector<stats2D> spl_ds_snp, spl_gt_snp;
	std::vector<stats2D> spl_ds_indel, spl_gt_indel;

	call_set();
	~call_set();

	void initialize(std::vector<double> bins, double minPROB, int minDP);
	void initialize(std::string groups_file, double minPROB, int minDP);
	void setTargets(std::string samples_file);

	void readData(std::vector<std::string>& validation_files, std::vector<std::string>& imputed_files,
				  std::vector<std::string>& frequency_files, std::vector<std::string>& regions,
				  boost::program_options::variables_map& options);
	void writeData(std::string prefix);

	// Sizes every accumulator from the ploidy, bins or groups; all zero.
	void allocate_accumulators(int class_count);
	// One record triple of a set: filters, decodes, compares and accumulates.
	void compare_variant(call_set_work& work, bcf1_t* val_rec, bcf1_t* imp_rec, bcf1_t* frq_rec);

private:
	// Reading the sets (call_set_reading.cpp).
	// True when it read records ahead (mixed ploidy): the set must be read from its start.
	bool setup_samples(call_set_work& work, const std::string& imputed_file, const std::string& region,
					   bcf_srs_t* sr, std::vector<char*>& selection, std::vector<int>& val_imap,
					   std::vector<int>& imp_imap);
	// The common samples in comparison order, and both headers restricted to them.
	void select_samples(call_set_work& work, std::vector<char*>& selection, std::vector<int>& val_imap,
						std::vector<int>& imp_imap);
	void read_fploidy(const bcf_hdr_t* imp_hdr, const std::string& imputed_file);
	// Per-sample ploidy of a mixed file, from its first record in the region.
	void read_mixed_ploidy(call_set_work& work, const std::string& imputed_file, const std::string& region,
						   bcf_srs_t* sr, int* imp_imap);
	// The headers of a later set restricted to the first set's selection.
	void restrict_to_selection(call_set_work& work, std::vector<char*>& selection, std::vector<int>& val_imap,
							   std::vector<int>& imp_imap, const std::string& truth_file,
							   const std::string& imputed_file) const;
	void print_set_summary(const call_set_work& work) const;
	// Fatal when a sample's validation records never show its imputed ploidy.
	void check_validation_ploidy(const call_set_work& work, const std::string& truth_file,
								 const std::string& imputed_file) const;

	// Comparing genotypes (call_set_comparing.cpp).
	// The validation and imputed fields of a record pair; false when a record check fails.
	bool read_fields(call_set_work& work, bcf1_t* val_rec, bcf1_t* imp_rec);
	// AF bin, or group of the site (marked seen); -1 when none.
	int frequency_bin(call_set_work& work, bcf1_t* val_rec, float af);
	// Class slots of every sample from the validation, and from the imputed
	// record; flip re-polarises them to the minor allele.
	void decode_validation(call_set_work& work, bool flip, bool biallelic);
	void decode_imputed(call_set_work& work, bool flip, const bcf1_t* imp_rec);
	// The ploidy sample s shows in the imputed GT or GP of the record when it is
	// not its own (field: which one), else 0.
	int other_imputed_ploidy(const call_set_work& work, int s, const char** field) const;
	// Fatal at the first sample, in imputed file order, showing another ploidy in the record.
	void refuse_imputed_ploidy(const call_set_work& work, const bcf1_t* imp_rec) const;
	// The class of sample s, or -1 with the tally of the first test it fails.
	int true_class(call_set_work& work, int s) const;
	int best_guess(call_set_work& work, int s) const;
	// Accumulates sample s when both classes are known; false when discarded.
	bool compare_genotype(call_set_work& work, int s, int k, bool snp, float af);
	void accumulate(bool snp, int s, int t, int b, int k, int c, float ds, float af, uint64_t m);

	// Reports (call_set_writing.cpp).
	void write_sample_report(const std::string& name) const;
	void write_bin_report(const std::string& name) const;
	void write_group_report(const std::string& name) const;
	void write_calibration_report(const std::string& name) const;
	void write_rsquare_reports(const std::string& prefix) const;
};

#endif
