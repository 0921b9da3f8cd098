/*
 * Starts with null buffers, which the destructor can free at any stage, and runs options,
 * initialisation, ligation and finalisation strictly in that order.
 */
#include "ligater.h"
#include "tool_skeleton.h"

#include <cstdlib>

ligater::ligater()
	: nfiles(0), nmain(0), nsamples(0), body_hs(nullptr), buffer_hs(nullptr), body_hs_size(0), buffer_hs_size(0),
	  record_gt(nullptr), record_gt_size(0), fploidy(2), n_haploid(0), n_diploid(0), max_ploidy(0) {}

ligater::~ligater() {
	free(body_hs);
	free(buffer_hs);
	free(record_gt);
}

void ligater::ligate(std::vector<std::string>& args) {
	run_option_steps(*this, args);
	read_files_and_initialise();
	ligate();
	write_files_and_finalise();
}
