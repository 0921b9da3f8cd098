/*
 * Runs the tool in a fixed order: option steps, seeding, sampling, then the closing report.
 */
#include "sampler.h"
#include "tool_skeleton.h"

sampler::sampler() : fploidy(2), n_diploid(0), n_haploid(0), max_ploidy(2) {}

sampler::~sampler() {}

void sampler::sample(std::vector<std::string>& args) {
	run_option_steps(*this, args);
	read_files_and_initialise();
	sample();
	write_files_and_finalise();
}
