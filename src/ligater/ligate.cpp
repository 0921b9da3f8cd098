/*
 * Starts the program, then hands its command-line arguments to one ligater.
 */
#include "ligater.h"
#include "program_start.h"
#include "tool_skeleton.h"

int main(int argc, char** argv) {
	start_program();
	std::vector<std::string> args = command_line_arguments(argc, argv);
	ligater L;
	L.ligate(args);
	return 0;
}
