#include "snparray.h"

snparray::snparray() : min_prob(0), min_mis(0), min_dp(0) {}

snparray::~snparray() { site_keys.clear(); }

void snparray::process(std::vector<std::string>& args) {
	declare_options();
	parse_command_line(args);
	check_options();
	verbose_files();
	verbose_options();
	process();
}
