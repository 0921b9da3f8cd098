/*
 * Starts the program, then runs one sampler on its arguments.
 */
#include "sampler.h"
#include "program_start.h"

int main(int argc, char** argv) {
	start_program();
	// A named vector, since sample() takes a non-const reference.
	std::vector<std::string> args = command_line_arguments(argc, argv);
	sampler S;
	S.sample(args);
	return 0;
}
