#include "chunker.h"

int main(int argc, char** argv) {
	std::vector<std::string> args = command_line_arguments(argc, argv);
	chunker C;
	C.chunk(args);
	return 0;
}
