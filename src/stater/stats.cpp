/*
 * Installs the failure handlers first, then runs one stater on the arguments.
 */
#include "stater.h"
#include "failed_run.h"

int main(int argc, char** argv) {
	install_failure_handlers();
	std::vector<std::string> args = command_line_arguments(argc, argv);
	stater S;
	S.stats(args);
	return 0;
}
