/*
 * Declares, parses, checks and echoes the command line of the ligation tool. The steps depend on
 * each other: parsing needs the declared descriptions, and the echoes read options that the checks
 * have shown to be present. Chunk files named inside the input list are also handed to the parser,
 * as inputs.
 */
#include "ligater.h"

#include "input_file.h"
#include "string_utils.h"
#include "tool_skeleton.h"
#include "verbose.h"

namespace {

// Every chunk file of the list is an input that no output may name.
void listed_chunk_files(const bpo::variables_map& options, std::vector<named_file>& inputs, std::vector<named_file>&) {
	// Without --input, or with a list that readable_twice refuses, no chunk names are added.
	if (!options.count("input") || !readable_twice(options["input"].as<std::string>())) return;
	input_file fd(options["input"].as<std::string>());
	std::string line;
	for (int n = 1; std::getline(fd, line); n++) inputs.push_back({"--input list, line " + stb.str(n), line});
}

}  // namespace

void ligater::declare_options() {
	bpo::options_description opt_base("Basic options");
	add_basic_options(opt_base, true);

	bpo::options_description opt_input("Input files");
	opt_input.add_options()("input", bpo::value<std::string>(), "Text file containing all VCF/BCF to ligate together (required)");

	bpo::options_description opt_output("Output files");
	opt_output.add_options()("output,O", bpo::value<std::string>(), "Output ligated file in VCF/BCF format (required)");
	add_log_option(opt_output);

	// The groups are copied into descriptions, so these locals may go out of scope.
	descriptions.add(opt_base).add(opt_input).add(opt_output);
}

void ligater::parse_command_line(std::vector<std::string>& args) {
	tool_identity id{"Ligate multiple output files into chromosome-wide files", "1.1.1",
					 tool_identity::order::banner_help_log, {"input"}, {"output"}, listed_chunk_files, true};
	parse_tool_command_line(descriptions, options, args, id);
}

void ligater::check_options() {
	if (!options.count("input")) vrb.error("You must specify the list of VCF/BCF to ligate using --input");
	if (!options.count("output")) vrb.error("You must specify an output VCF/BCF file with --output");
	check_seed_option(options);
	check_thread_option(options);
}

void ligater::verbose_files() {
	// Runs after check_options, because as<std::string>() throws on an option that was not given;
	// only the log is optional here.
	vrb.title("Files:");
	vrb.bullet(file_echo("Input LIST    ", options["input"].as<std::string>()));
	vrb.bullet(file_echo("Output VCF    ", options["output"].as<std::string>()));
	if (options.count("log")) vrb.bullet(file_echo("Output LOG    ", options["log"].as<std::string>()));
}

void ligater::verbose_options() {
	vrb.title("Parameters:");
	vrb.bullet(param_echo("Seed       ", stb.str(options["seed"].as<int>())));
	vrb.bullet(param_echo("#Threads   ", stb.str(options["thread"].as<int>())));
}
