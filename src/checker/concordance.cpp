#include "checker.h"

int main(int argc, char** argv) {
	std::vector<std::string> args = command_line_arguments(argc, argv);
	checker tool;
	tool.check(args);
	return 0;
}
