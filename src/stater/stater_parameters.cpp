#include "stater.h"

#include "string_utils.h"
#include "verbose.h"

void stater::declare_options() {
	unsigned int line = bpo::options_description::m_default_line_length;
	bpo::options_description opt_base("Basic options", line, line / 2);
	add_basic_options(opt_base, false);

	bpo::options_description opt_input("Input files", line, line / 2);
	opt_input.add_options()("input,I", bpo::value<std::string>(),
							"Text file listing chromosome IDs (column 1) and input VCF/BCF filenames (column 2) with GP "
							"populated.");

	bpo::options_description opt_output("Output files", line, line / 2);
	opt_output.add_options()("output,O", bpo::value<std::string>(), "Prefix of the output filenames");
	add_log_option(opt_output);

	descriptions.add(opt_base).add(opt_input).add(opt_output);
}

void stater::parse_command_line(std::vector<std::string>& args) {
	tool_identity id{"Compute QC metrics for VESTRIX imputed files", "1.0.0", tool_identity::order::log_banner_help};
	parse_tool_command_line(descriptions, options, args, id);
}

void stater::check_options() {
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
	vrb.bullet(param_echo("Seed             ", stb.str(options["seed"].as<int>())));
}
