#include "sampler.h"

sampler::sampler() : fploidy(2), n_diploid(0), n_haploid(0), max_ploidy(2) {}

sampler::~sampler() {}

void sampler::sample(std::vector<std::string>& args) {
	declare_options();
	parse_command_line(args);
	check_options();
	verbose_files();
	verbose_options();
	read_files_and_initialise();
	sample();
	write_files_and_finalise();
}
