#include "checker.h"

checker::checker() {}

checker::~checker() {}

void checker::check(std::vector<std::string>& args) {
	declare_options();
	parse_command_line(args);
	check_options();
	verbose_files();
	verbose_options();
	read_files_and_initialise();
	write_files_and_finalise();
}
