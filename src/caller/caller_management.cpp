/*
 * Sets a run's starting state, drives its stages from options to written output, and frees the
 * per-thread objects.
 */
#include "caller.h"
#include "tool_skeleton.h"

#include "conditioning_set.h"
#include "diplotype_hmm.h"
#include "haplotype_hmm.h"

caller::caller()
	: input_start(0), input_stop(0), output_start(0), output_stop(0), iteration_type(0), iteration_number(0),
	  index_beside(false), next_pass_begun(false), walks(walk_state::none), phased(0) {}

caller::~caller() {
	// The models go before the conditioning set they were built on. The size tests cover an empty
	// diplotype_hmms.
	for (size_t t = 0; t < conditioning_sets.size(); t++) {
		if (t < haplotype_hmms.size()) delete haplotype_hmms[t];
		if (t < diplotype_hmms.size()) delete diplotype_hmms[t];
		delete conditioning_sets[t];
	}
}

void caller::phase(std::vector<std::string>& args) {
	run_option_steps(*this, args);
	read_files_and_initialise();
	phase_loop();
	write_files_and_finalise();
}
