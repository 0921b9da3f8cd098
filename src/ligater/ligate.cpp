#include "ligater.h"
#include "tool_skeleton.h"

int main(int argc, char** argv) {
	std::vector<std::string> args = command_line_arguments(argc, argv);
	ligater L;
	L.ligate(args);
	return 0;
}
