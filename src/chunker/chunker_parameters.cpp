/*
 * Declares, parses, checks and echoes the options of the tool that cuts a region into windows. All
 * values live in one variables_map and are looked up by name here and in chunk(), so renaming an
 * option means changing each place that reads it.
 */
#include "chunker.h"

#include "string_utils.h"
#include "verbose.h"

void chunker::declare_options() {
	bpo::options_description opt_base("Basic options");
	add_basic_options(opt_base, true);

	bpo::options_description opt_input("Input files");
	// Neither option has a default, so check_options can tell by count() whether it was given.
	opt_input.add_options()("input,I", bpo::value<std::string>(),
							"Reference or target dataset at all variable positions in VCF/BCF format. The GT field is "
							"not required. (required)")("region", bpo::value<std::string>(), "Chromosome or region to be splitted (required)");

	bpo::options_description opt_param("Parameters");
	// Defaults keep these four present, so they are read without a count() test. The limits of a
	// pair apply together: with the default values, a buffer that holds 100 variants but spans
	// only 50000 bp is widened until it covers 200000 bp or the data ends.
	opt_param.add_options()("window-size", bpo::value<int>()->default_value(1000000), "Minimal Window size in bp")(
		"window-count", bpo::value<int>()->default_value(1000), "Minimal window size in #variants")(
		"buffer-size", bpo::value<int>()->default_value(200000), "Minimal buffer size in bp")(
		"buffer-count", bpo::value<int>()->default_value(100), "Minimal buffer size in #variants");

	bpo::options_description opt_output("Output files");
	opt_output.add_options()("output,O", bpo::value<std::string>(), "Coordinate files for driving VESTRIX phase runs (required)");
	add_log_option(opt_output);

	descriptions.add(opt_base).add(opt_input).add(opt_param).add(opt_output);
}

void chunker::parse_command_line(std::vector<std::string>& args) {
	// Here --output names a single file, so listing the option is enough and no callback is
	// passed, unlike in the concordance tool.
	tool_identity id{"Split chromosomes into chunks", "1.1.1", tool_identity::order::log_banner_help, {"input"},
					 {"output"}};
	parse_tool_command_line(descriptions, options, args, id);
}

// chunk() and the echo methods read these three options without testing for them, so this check
// has to come first.
void chunker::check_options() {
	if (!options.count("input")) vrb.error("You must specify one input file using --input");
	if (!options.count("region")) vrb.error("You must specify a region to be split using --region (ideally a chromosome)");
	if (!options.count("output")) vrb.error("You must specify a phased output file with --output");
	check_seed_option(options);
	check_thread_option(options);
}

void chunker::verbose_files() {
	vrb.title("Files:");
	vrb.bullet(file_echo("Input VCF      ", options["input"].as<std::string>()));
	vrb.bullet(file_echo("Chromosome     ", options["region"].as<std::string>()));
	vrb.bullet(file_echo("Output file    ", options["output"].as<std::string>()));
	// The log is the one optional file here, hence the test before reading it.
	if (options.count("log")) vrb.bullet(file_echo("Output LOG    ", options["log"].as<std::string>()));
}

void chunker::verbose_options() {
	vrb.title("Parameters:");
	vrb.bullet(param_echo("Seed             ", stb.str(options["seed"].as<int>())));
	vrb.bullet(param_echo("#Threads   ", stb.str(options["thread"].as<int>())));
	// Both limits are shown on one line because split() requires both: by default 1000000 bp and
	// 1000 variants in each half.
	vrb.bullet(param_echo("Min. Window size ", stb.str(options["window-size"].as<int>()) + "bp / " +
													   stb.str(options["window-count"].as<int>()) + " variants"));
	vrb.bullet(param_echo("Min. Buffer size ", stb.str(options["buffer-size"].as<int>()) + "bp / " +
													   stb.str(options["buffer-count"].as<int>()) + " variants"));
}
