/*
 * Prepares the state that a concordance run fills: thresholds, frequency bins or site groups, the
 * sample subset, and zeroed counters. One of the two initialize overloads picks the row type, and
 * n_bins records the choice: positive for frequency bins, 0 for groups. allocate_accumulators has
 * to wait until the bins or groups and the haploid and diploid sample counts are known, because
 * they give the table sizes. The call_set_work methods bracket one set of input files: begin_set
 * sizes and clears the scratch vectors, end_set gives their memory back.
 */
#include "call_set.h"

#include "input_file.h"
#include "string_utils.h"
#include "verbose.h"

#include <cstdlib>

call_set::call_set() : N(0), n_bins(0), minDP(0), minPROB(0.0f), fploidy(2), n_haploid(0), n_diploid(0), ploidy(0) {}

call_set::~call_set() {}

// The buffers are C allocations, so they go back through free and not delete.
call_set_work::~call_set_work() {
	release_headers();
	free(af_buf);
	free(ds_buf);
	free(gp_buf);
	free(an_buf);
	free(ac_buf);
	free(val_buf);
	free(dp_buf);
	free(gt_buf);
}

// n_classes counts the genotype classes of the samples together: 2 per haploid and 3 per diploid.
void call_set_work::begin_set(int n_samples, size_t n_classes) {
	true_probs.assign(n_classes, 0.0f);
	imp_probs.assign(n_classes, 0.0f);
	imp_ds.assign(n_samples, 0.0f);
	imp_gt.assign(n_samples, 0);
	val_dp.assign(n_samples, 0);
	ploidy_agrees.assign(n_samples, 0);
	ploidy_differs.assign(n_samples, 0);
	reset_tallies();
}

// Swapping with an empty temporary gives the memory back, where clear() would keep the capacity.
// The tallies stay, since the set summary is printed after this call.
void call_set_work::end_set() {
	std::vector<float>().swap(true_probs);
	std::vector<float>().swap(imp_probs);
	std::vector<float>().swap(imp_ds);
	std::vector<int>().swap(imp_gt);
	std::vector<int>().swap(val_dp);
	std::vector<uint64_t>().swap(ploidy_agrees);
	std::vector<uint64_t>().swap(ploidy_differs);
	release_headers();
}

void call_set_work::reset_tallies() {
	n_overlap = n_nobin = n_all = n_any = n_any_snp = n_any_indel = 0;
	n_gen = n_gen_snp = n_gen_indel = n_err = n_err_snp = n_err_indel = 0;
	n_dp_missing = n_dp_low = n_true_missing = n_true_lowprob = n_true_tie = 0;
	n_ds_bad = n_gp_bad = n_imp_tie = 0;
}

// Setting the pointers to null lets end_set and the destructor both call this without destroying a
// header twice.
void call_set_work::release_headers() {
	if (val_hdr) bcf_hdr_destroy(val_hdr);
	if (imp_hdr) bcf_hdr_destroy(imp_hdr);
	val_hdr = imp_hdr = nullptr;
}

void call_set::initialize(std::vector<double> _bins, double _minPROB, int _minDP) {
	vrb.title("Initializing engine based on allele frequency bins:");
	minDP = _minDP;
	minPROB = (float)_minPROB;
	bins = _bins;
	// The values are bin edges, so there is one bin fewer: edges 0, 0.01 and 0.5 make 2 bins.
	n_bins = (int)bins.size() - 1;
	group_map.clear();
	group_names.clear();
	vrb.bullet("Probs >= " + stb.str((double)minPROB));
	vrb.bullet("Depth >= " + stb.str(minDP));
	vrb.bullet("#AF bins = " + stb.str(n_bins));
	std::string text;
	for (size_t b = 0; b < bins.size(); b++) text += (b ? " " : "") + stb.str(bins[b]);
	vrb.bullet("AF bins [" + text + "]");
}

void call_set::initialize(std::string groups_file, double _minPROB, int _minDP) {
	vrb.title("Initializing engine based on groups:");
	minDP = _minDP;
	minPROB = (float)_minPROB;
	bins.clear();
	// Zero bins selects group mode in allocate_accumulators, readData and the report writers.
	n_bins = 0;
	vrb.bullet("Probs >= " + stb.str((double)minPROB));
	vrb.bullet("Depth >= " + stb.str(minDP));
	input_file fd(groups_file);
	std::string line;
	std::vector<std::string> tokens;
	while (std::getline(fd, line)) {
		if (stb.split(line, tokens) < 4) continue;
		std::string key = tokens[0] + "_" + tokens[1];
		// A site listed twice keeps the group of its first line.
		if (group_map.count(key)) continue;
		// Groups are numbered by first appearance: names B, A, B get the indices 0, 1, 0.
		int index = 0;
		while (index < (int)group_names.size() && group_names[index] != tokens[2]) index++;
		if (index == (int)group_names.size()) group_names.push_back(tokens[2]);
		// The flag starts as false; readData sums these flags to report how many listed sites were
		// found.
		group_map[key] = std::make_pair(index, false);
	}
	vrb.bullet("#sites  = " + stb.str(group_map.size()));
	vrb.bullet("#groups = " + stb.str(group_names.size()));
}

void call_set::setTargets(std::string samples_file) {
	vrb.title("Reading the subset of samples to consider in the analysis");
	input_file fd(samples_file);
	std::string line;
	std::vector<std::string> tokens;
	while (std::getline(fd, line)) {
		if (stb.split(line, tokens) == 0) vrb.error("Empty line found in sample file.");
		// Repeated names are dropped, and the list keeps the order of the file.
		if (subset_set.insert(tokens[0]).second) subset_list.push_back(tokens[0]);
	}
	vrb.bullet("#samples  = " + stb.str(subset_list.size()));
	if (subset_list.empty()) vrb.error("No sample found in the samples file (--samples).");
}

void call_set::allocate_accumulators(int class_count) {
	size_t n_rows = (n_bins >= 1) ? (size_t)n_bins : group_names.size();
	// Per-sample counters share one flat array, addressed through sample_offset: 2 haploids and 3
	// diploids need 4 + 9 = 13 entries.
	size_t n_classes = 2 * (size_t)n_haploid + 3 * (size_t)n_diploid;
	for (auto* v : {&spl_mismatches_all, &spl_totals_all, &spl_mismatches_snp, &spl_totals_snp, &spl_mismatches_indel,
					&spl_totals_indel})
		v->assign(n_classes, 0);
	// Rows lie one after the other, so class c of row r is at r * class_count + c.
	for (auto* v : {&grp_mismatches_all, &grp_totals_all, &grp_mismatches_snp, &grp_totals_snp, &grp_mismatches_indel,
					&grp_totals_indel})
		v->assign(n_rows * class_count, 0);
	// 100 calibration rows, one for each 0.01 step of probability.
	for (auto* v : {&cal_mismatches_all, &cal_totals_all, &cal_mismatches_snp, &cal_totals_snp, &cal_mismatches_indel,
					&cal_totals_indel})
		v->assign(100 * (size_t)class_count, 0);
	for (auto* v : {&grp_ds_all, &grp_gt_all, &grp_ds_snp, &grp_gt_snp, &grp_ds_indel, &grp_gt_indel})
		v->assign(n_rows, stats2D());
	for (auto* v : {&grp_af_all, &grp_af_snp, &grp_af_indel}) v->assign(n_rows, stats1D());
	for (auto* v : {&spl_ds_all, &spl_gt_all, &spl_ds_snp, &spl_gt_snp, &spl_ds_indel, &spl_gt_indel})
		v->assign(N, stats2D());
}
