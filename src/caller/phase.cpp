#include "caller.h"

int main(int argc, char** argv) {
	std::vector<std::string> args = command_line_arguments(argc, argv);
	caller().phase(args);
	return 0;
}
