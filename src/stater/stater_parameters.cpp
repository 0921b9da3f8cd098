/*
 * Declares the tool's options, has the shared parser read them, then checks and echoes them. The
 * parser also gets a function that names the files the run reads and writes, those inside the
 * input list included. The echo steps read options without testing them, so they rely on the
 * checks having passed.
 */
#include "stater.h"

#include "input_file.h"
#include "string_utils.h"
#include "verbose.h"

namespace {

// The two tables under the prefix, and the imputed files of the list.
void listed_and_written_files(const bpo::variables_map& options, std::vector<named_file>& inputs,
							  std::vector<named_file>& outputs) {
	// Reading an absent option with as<> throws, hence the count tests here.
	if (options.count("output"))
		for (const char* suffix : {".var.bed", ".spl.txt"})
			outputs.push_back({"output", options["output"].as<std::string>() + suffix});
	// A pipe gives its lines once: read here, it would leave nothing for the run. A missing list
	// is passed over without a message.
	if (!options.count("input") || !readable_twice(options["input"].as<std::string>())) return;
	input_file fd(options["input"].as<std::string>());
	std::string line;
	std::vector<std::string> tokens;
	// n counts the skipped lines too, so the label gives the line's real place in the list.
	for (int n = 1; std::getline(fd, line); n++)
		if (stb.split(line, tokens) >= 2) inputs.push_back({"--input list, line " + stb.str(n), tokens[1]});
}

}  // namespace

void stater::declare_options() {
	// Half of each help line is kept for the descriptions: 40 columns of Boost's default 80.
	unsigned int line = bpo::options_description::m_default_line_length;
	bpo::options_description opt_base("Basic options", line, line / 2);
	add_basic_options(opt_base, false);

	bpo::options_description opt_input("Input files", line, line / 2);
	opt_input.add_options()("input,I", bpo::value<std::string>(),
							"Text file listing chromosome IDs (column 1) and input VCF/BCF filenames (column 2) with GP "
							"populated. (required)");

	bpo::options_description opt_output("Output files", line, line / 2);
	opt_output.add_options()("output,O", bpo::value<std::string>(), "Prefix of the output filenames (required)");
	add_log_option(opt_output);

	descriptions.add(opt_base).add(opt_input).add(opt_output);
}

void stater::parse_command_line(std::vector<std::string>& args) {
	tool_identity id{"Compute QC metrics for VESTRIX imputed files", "1.0.0", tool_identity::order::log_banner_help,
					 {"input"}, {}, listed_and_written_files};
	parse_tool_command_line(descriptions, options, args, id);
}

void stater::check_options() {
	// Presence only: a list that cannot be opened is reported when it is read.
	if (!options.count("input")) vrb.error("You must specify one input file using --input");
	if (!options.count("output")) vrb.error("You must specify a phased output file with --output");
	check_seed_option(options);
}

void stater::verbose_files() {
	vrb.title("Files:");
	vrb.bullet(file_echo("Input file     ", options["input"].as<std::string>()));
	vrb.bullet(file_echo("Output file    ", options["output"].as<std::string>()));
	if (options.count("log")) vrb.bullet(file_echo("Output LOG    ", options["log"].as<std::string>()));
}

void stater::verbose_options() {
	vrb.title("Parameters:");
	// The seed must hold an int by now, given or by default, or as<int> throws.
	vrb.bullet(param_echo("Seed             ", stb.str(options["seed"].as<int>())));
}
