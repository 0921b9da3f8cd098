#include "checker.h"
#include "memory_guard.h"

int main(int argc, char** argv) {
	install_memory_guard();
	std::vector<std::string> args = command_line_arguments(argc, argv);
	checker tool;
	tool.check(args);
	return 0;
}
