#include "ligater.h"
#include "memory_guard.h"
#include "tool_skeleton.h"

int main(int argc, char** argv) {
	install_memory_guard();
	std::vector<std::string> args = command_line_arguments(argc, argv);
	ligater L;
	L.ligate(args);
	return 0;
}
