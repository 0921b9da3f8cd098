#include "stater.h"

stater::stater() {}

stater::~stater() {}

void stater::stats(std::vector<std::string>& args) {
	declare_options();
	parse_command_line(args);
	check_options();
	verbose_files();
	verbose_options();
	stats();
}
