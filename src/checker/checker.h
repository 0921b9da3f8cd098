#ifndef VESTRIX_CHECKER_H
#define VESTRIX_CHECKER_H

#include "call_set.h"
#include "tool_skeleton.h"

#include <string>
#include <vector>

// VESTRIX_concordance: compares imputed genotypes with validation genotypes
// over the sets of files of an input list and writes the concordance reports.
class checker {
public:
	bpo::options_description descriptions;
	bpo::variables_map options;
	call_set calls;

	checker();
	~checker();

	void check(std::vector<std::string>& args);

	void declare_options();
	void parse_command_line(std::vector<std::string>& args);
	void check_options();
	void verbose_files();
	void verbose_options();

	void read_files_and_initialise();
	void write_files_and_finalise();
};

#endif
