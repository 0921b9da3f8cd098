#ifndef VESTRIX_CHUNKER_H
#define VESTRIX_CHUNKER_H

#include "output_file.h"
#include "tool_skeleton.h"

#include <string>
#include <vector>

// Splits the biallelic records of one region into windows with buffers and
// writes one chunk coordinates line per window.
class chunker {
public:
	bpo::options_description descriptions;
	bpo::variables_map options;

	std::string chromosome;
	std::vector<int> positions;
	int window_size;
	int window_count;
	int buffer_size;
	int buffer_count;

	chunker();
	~chunker();

	// Run method: option steps, then the work.
	void chunk(std::vector<std::string>& args);

	void declare_options();
	void parse_command_line(std::vector<std::string>& args);
	void check_options();
	void verbose_files();
	void verbose_options();

	void chunk();
	void readData(std::string input, std::string region, int nthreads);
	void split(output_file& fd, int& chunk_index, std::string& chr, int start_idx, int stop_idx);
};

#endif
