/*
 * Runs the option steps first, because process() reads the parsed options; the thresholds stay
 * zero until then.
 */
#include "snparray.h"
#include "tool_skeleton.h"

snparray::snparray() : min_prob(0), min_mis(0), min_dp(0) {}

snparray::~snparray() { site_keys.clear(); }

void snparray::process(std::vector<std::string>& args) {
	run_option_steps(*this, args);
	process();
}
