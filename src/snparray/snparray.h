#ifndef VESTRIX_SNPARRAY_H
#define VESTRIX_SNPARRAY_H

#include "tool_skeleton.h"

#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

// Calls array-like genotypes from the likelihoods and depth of high-coverage
// data at a list of sites, keeping the records with few missing calls.
class snparray {
public:
	bpo::options_description descriptions;
	bpo::variables_map options;

	std::unordered_set<std::string> site_keys;
	double min_prob;
	double min_mis;
	int min_dp;

	snparray();
	~snparray();

	// Run method: option steps, then the work.
	void process(std::vector<std::string>& args);

	void declare_options();
	void parse_command_line(std::vector<std::string>& args);
	void check_options();
	void verbose_files();
	void verbose_options();

	void process();
	void readSites(std::string sites);
	void readAndWriteData(std::string input, std::string output, std::string region);
};

// Call of one sample from its three PL values (already checked non-negative
// or missing) and its depth: 0 for 0/0, 1 for 0/1, 2 for 1/1, -1 missing.
int call_genotype(const int32_t* pl, int32_t dp, double min_prob, int min_dp);

#endif
