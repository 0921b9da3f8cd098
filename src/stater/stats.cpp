#include "stater.h"

int main(int argc, char** argv) {
	std::vector<std::string> args = command_line_arguments(argc, argv);
	stater S;
	S.stats(args);
	return 0;
}
