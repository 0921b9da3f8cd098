/*
 * Declares, parses, checks and echoes the options of the sampling tool. The methods share
 * descriptions, which declare_options fills for the parser, and options, which the checks and
 * echoes read afterwards. The echoes read required values without testing for them, so
 * check_options has to run first.
 */
#include "sampler.h"

#include "string_utils.h"
#include "verbose.h"

void sampler::declare_options() {
	unsigned int line = bpo::options_description::m_default_line_length;
	// The second width is the least room kept for the description column, here half of the line.
	bpo::options_description opt_base("Basic options", line, line / 2);
	add_basic_options(opt_base, true);

	bpo::options_description opt_input("Input files", line, line / 2);
	opt_input.add_options()("input", bpo::value<std::string>(), "VCF/BCF generated through VESTRIX ligate (required)");

	bpo::options_description opt_param("Parameters", line, line / 2);
	// Both are switches without a value, so later code tests them with count() instead of reading
	// them.
	opt_param.add_options()("sample",
							"Samples a likely haplotype pair for each sample, use it in combination with --seed. Option "
							"not recommended for general usage, use --solve instead (one of --sample and --solve is "
							"required)")(
		"solve",
		"Get the most likely haplotype pair for each sample, independent of --seed (one of --sample and --solve is "
		"required)");

	bpo::options_description opt_output("Output files", line, line / 2);
	opt_output.add_options()("output,O", bpo::value<std::string>(), "Output haplotype pairs in VCF/BCF format (required)");
	add_log_option(opt_output);

	descriptions.add(opt_base).add(opt_input).add(opt_param).add(opt_output);
}

void sampler::parse_command_line(std::vector<std::string>& args) {
	tool_identity id{"Sample and solve haplotypes from VESTRIX impute/phase output files", "1.1.1",
					 tool_identity::order::banner_help_log, {"input"}, {"output"}, nullptr, true};
	parse_tool_command_line(descriptions, options, args, id);
}

void sampler::check_options() {
	if (!options.count("input")) vrb.error("You must specify the an input VCF/BCF to sample from using --input");
	// Each count is 0 or 1, so a sum of 0 means no mode and 2 means both; either is refused.
	if (options.count("sample") + options.count("solve") != 1)
		vrb.error("You must specify a mode to get hapltoypes using either --sample or --solve");
	if (!options.count("output")) vrb.error("You must specify an output VCF/BCF file with --output");
	check_seed_option(options);
	check_thread_option(options);
}

void sampler::verbose_files() {
	vrb.title("Files:");
	vrb.bullet(file_echo("Input VCF     ", options["input"].as<std::string>()));
	vrb.bullet(file_echo("Output VCF    ", options["output"].as<std::string>()));
	// The log is optional, and as<std::string>() on an absent option would throw.
	if (options.count("log")) vrb.bullet(file_echo("Output LOG    ", options["log"].as<std::string>()));
}

void sampler::verbose_options() {
	vrb.title("Parameters:");
	vrb.bullet(param_echo("Seed       ", stb.str(options["seed"].as<int>())));
	vrb.bullet(param_echo("#Threads   ", stb.str(options["thread"].as<int>())));
	// check_options lets exactly one mode through, so the absence of --sample means --solve.
	if (options.count("sample")) vrb.bullet("Mode       : Sample a likely haplotype pair for each sample");
	else vrb.bullet("Mode       : Get the most likely haplotype pair for each sample");
}
