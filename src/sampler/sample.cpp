#include "sampler.h"

int main(int argc, char** argv) {
	std::vector<std::string> args = command_line_arguments(argc, argv);
	sampler S;
	S.sample(args);
	return 0;
}
