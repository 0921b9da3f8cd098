/*
 * Reads the options before the input, and the input before writing reports.
 */
#include "checker.h"
#include "tool_skeleton.h"

checker::checker() {}

checker::~checker() {}

void checker::check(std::vector<std::string>& args) {
	run_option_steps(*this, args);
	read_files_and_initialise();
	write_files_and_finalise();
}
