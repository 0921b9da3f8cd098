/*
 * Sets the sizes to zero and runs the option steps before chunk() reads the options.
 */
#include "chunker.h"
#include "tool_skeleton.h"

chunker::chunker() : window_size(0), window_count(0), buffer_size(0), buffer_count(0) {}

chunker::~chunker() {
	positions.clear();
	chromosome.clear();
}

void chunker::chunk(std::vector<std::string>& args) {
	run_option_steps(*this, args);
	chunk();
}
