#ifndef VESTRIX_STATER_H
#define VESTRIX_STATER_H

#include "tool_skeleton.h"

#include <string>
#include <vector>

// Quality statistics of imputed files from FORMAT/GP: per variant and per sample.
class stater {
public:
	bpo::options_description descriptions;
	bpo::variables_map options;

	std::vector<std::string> var_chr;
	std::vector<int> var_pos;
	std::vector<std::string> var_ref;
	std::vector<std::string> var_alt;
	std::vector<std::string> var_id;
	std::vector<double> var_af;
	std::vector<double> var_info;
	std::vector<double> var_conf;
	std::vector<std::string> spl_names;
	std::vector<double> spl_conf;
	std::vector<double> spl_conf_maf;

	stater();
	~stater();

	// Run method: options, echoes, then the work.
	void stats(std::vector<std::string>& args);

	void declare_options();
	void parse_command_line(std::vector<std::string>& args);
	void check_options();
	void verbose_files();
	void verbose_options();

	void stats();
	void readDataAndComputeStats(std::vector<std::string> files, std::vector<std::string> regions);

	// Imputed file list: the shown text and the file name of every line with two tokens or more.
	void readInputList(const std::string& list, std::vector<std::string>& files, std::vector<std::string>& regions);
	void writeVariantStats(const std::string& filename);
	void writeSampleStats(const std::string& filename);
};

#endif
