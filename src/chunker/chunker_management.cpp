#include "chunker.h"

chunker::chunker() : window_size(0), window_count(0), buffer_size(0), buffer_count(0) {}

chunker::~chunker() {
	positions.clear();
	chromosome.clear();
}

void chunker::chunk(std::vector<std::string>& args) {
	declare_options();
	parse_command_line(args);
	check_options();
	verbose_files();
	verbose_options();
	chunk();
}
