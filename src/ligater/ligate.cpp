#include "ligater.h"
#include "failed_run.h"
#include "tool_skeleton.h"

int main(int argc, char** argv) {
	install_failure_handlers();
	std::vector<std::string> args = command_line_arguments(argc, argv);
	ligater L;
	L.ligate(args);
	return 0;
}
