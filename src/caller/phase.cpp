#include "caller.h"
#include "memory_guard.h"

int main(int argc, char** argv) {
	install_memory_guard();
	std::vector<std::string> args = command_line_arguments(argc, argv);
	caller().phase(args);
	return 0;
}
