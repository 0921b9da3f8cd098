#include "chunker.h"
#include "memory_guard.h"

int main(int argc, char** argv) {
	install_memory_guard();
	std::vector<std::string> args = command_line_arguments(argc, argv);
	chunker C;
	C.chunk(args);
	return 0;
}
