/*
 * Passes the arguments through the shared option steps, then runs the statistics.
 */
#include "stater.h"
#include "tool_skeleton.h"

stater::stater() {}

stater::~stater() {}

void stater::stats(std::vector<std::string>& args) {
	run_option_steps(*this, args);
	stats();
}
