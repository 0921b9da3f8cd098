/*
 * Declares the options of the array simulation, passes them to the shared parser, checks that the
 * required ones are present and echoes them. The members descriptions and options carry the state
 * from one step to the next. The options named in the declarations here have no default, so the
 * echoes and process() rely on check_options having refused a run that lacks one.
 */
#include "snparray.h"

#include "string_utils.h"
#include "verbose.h"

void snparray::declare_options() {
	bpo::options_description opt_base("Basic options");
	add_basic_options(opt_base, false);

	bpo::options_description opt_input("Input files");
	opt_input.add_options()("input", bpo::value<std::string>(), "Input Genotypes (required)")(
		"sites", bpo::value<std::string>(), "Sites to be kept in output (required)")("region", bpo::value<std::string>(),
																			"Target regions (required)");

	bpo::options_description opt_param("Parameters");
	// In use, minMIS is the largest accepted fraction of missing calls per record. A genotype's
	// probability must exceed minPROB, while a depth equal to minDP is enough.
	opt_param.add_options()("minPROB", bpo::value<double>(), "Prob for calling (required)")(
		"minDP", bpo::value<int>(), "Minimal depth of coverage for calling (required)")(
		"minMIS", bpo::value<double>(), "Minimal missing data rate post calling for variant inclusion (required)");

	bpo::options_description opt_output("Output files");
	opt_output.add_options()("output", bpo::value<std::string>(), "Output file (required)");
	add_log_option(opt_output);

	descriptions.add(opt_base).add(opt_input).add(opt_param).add(opt_output);
}

void snparray::parse_command_line(std::vector<std::string>& args) {
	tool_identity id{"Simulation of SNP array from high coverage sequencing data", "1.0.0",
					 tool_identity::order::help_log_banner, {"input", "sites"}, {"output"}};
	parse_tool_command_line(descriptions, options, args, id);
}

void snparray::check_options() {
	// Tests presence only, since as<T>() on an absent option would throw further on.
	for (const char* name : {"input", "sites", "output", "region", "minPROB", "minDP", "minMIS"})
		if (!options.count(name)) vrb.error("You must specify --" + std::string(name));
}

void snparray::verbose_files() {
	vrb.title("Files:");
	vrb.bullet(param_echo("Input    ", options["input"].as<std::string>()));
	vrb.bullet(param_echo("Sites    ", options["sites"].as<std::string>()));
	vrb.bullet(param_echo("Output   ", options["output"].as<std::string>()));
	vrb.bullet(param_echo("Region   ", options["region"].as<std::string>()));
}

void snparray::verbose_options() {
	vrb.title("Parameters:");
	vrb.bullet(param_echo("Seed    ", stb.str(options["seed"].as<int>())));
	vrb.bullet(param_echo("MinPROB ", stb.str(options["minPROB"].as<double>())));
	vrb.bullet(param_echo("MinDP   ", stb.str(options["minDP"].as<int>())));
	vrb.bullet(param_echo("MinMISS ", stb.str(options["minMIS"].as<double>())));
}
