/*
 * Installs the failure handlers before any other work, then runs the chunker.
 */
#include "chunker.h"
#include "failed_run.h"

int main(int argc, char** argv) {
	install_failure_handlers();
	std::vector<std::string> args = command_line_arguments(argc, argv);
	chunker C;
	C.chunk(args);
	return 0;
}
