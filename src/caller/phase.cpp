/*
 * Runs the start-up step, then hands the command line to the caller.
 */
#include "caller.h"
#include "program_start.h"

int main(int argc, char** argv) {
	start_program();
	std::vector<std::string> args = command_line_arguments(argc, argv);
	caller().phase(args);
	return 0;
}
