#ifndef VESTRIX_SAMPLER_H
#define VESTRIX_SAMPLER_H

#include "tool_skeleton.h"

#include <string>
#include <vector>

// Turns a ligated (or phased chunk) file into phased haplotype pairs, either by
// drawing one stored main iteration per sample or by solving the pair.
class sampler {
public:
	bpo::options_description descriptions;
	bpo::variables_map options;

	std::vector<std::string> sample_names;
	int fploidy;
	std::vector<int> ploidy;
	int n_diploid;
	int n_haploid;
	int max_ploidy;

	sampler();
	~sampler();

	// Run method: options, echoes, then the work.
	void sample(std::vector<std::string>& args);

	void declare_options();
	void parse_command_line(std::vector<std::string>& args);
	void check_options();
	void verbose_files();
	void verbose_options();

	void read_files_and_initialise();
	void sample();
	void write_files_and_finalise();
};

// Orients a heterozygous site of a diploid sample against its previous one by a
// majority vote over the main iterations; true puts ALT on the first haplotype.
// A tie is broken by one draw from rng.
bool phaseHet(int nmain, int hs_current, int hs_previous, bool first, bool second);

#endif
