/*
 * Installs the failure handlers before any other work, then runs the checker.
 */
#include "checker.h"
#include "failed_run.h"

int main(int argc, char** argv) {
	install_failure_handlers();
	std::vector<std::string> args = command_line_arguments(argc, argv);
	checker tool;
	tool.check(args);
	return 0;
}
