/*
 * Hands the command line arguments to one snparray object and returns 0 once it finishes.
 */
#include "snparray.h"

int main(int argc, char** argv) {
	std::vector<std::string> args = command_line_arguments(argc, argv);
	snparray S;
	S.process(args);
	return 0;
}
