// A minimal tool on the shared skeleton, for testing the common command-line
// behaviour in each of the three orders of log, banner and help.
#include "string_utils.h"
#include "tool_skeleton.h"
#include "verbose.h"

#include <cstdlib>

int main(int argc, char** argv) {
	std::vector<std::string> args = command_line_arguments(argc, argv);
	// getenv gives null when the variable is unset, so it is tested before a string is built from
	// it. Any value not matched below leaves log_banner_help in force.
	const char* order = getenv("PROBE_ORDER");
	tool_identity id{"Skeleton probe", "0.0.1", tool_identity::order::log_banner_help};
	if (order && std::string(order) == "banner_help_log") id.steps = tool_identity::order::banner_help_log;
	if (order && std::string(order) == "help_log_banner") id.steps = tool_identity::order::help_log_banner;
	bpo::options_description descriptions;
	bpo::variables_map options;
	bpo::options_description basic("Basic options");
	add_basic_options(basic, true);
	bpo::options_description output("Output files");
	output.add_options()("output,O", bpo::value<std::string>(), "Output file");
	add_log_option(output);
	descriptions.add(basic).add(output);
	parse_tool_command_line(descriptions, options, args, id);
	// The option is not declared as required, so its absence is caught here. The error ends the
	// run, which is why the value can be read below without another test.
	if (!options.count("output")) vrb.error("You must specify an output file with --output");
	check_seed_option(options);
	check_thread_option(options);
	vrb.title("Files:");
	vrb.bullet(file_echo("Output        ", options["output"].as<std::string>()));
	if (options.count("log")) vrb.bullet(file_echo("Output LOG    ", options["log"].as<std::string>()));
	vrb.title("Parameters:");
	// Read without a count, unlike log, so the seed option must carry a default.
	vrb.bullet(param_echo("Seed    ", stb.str(options["seed"].as<int>())));
	print_total_running_time(false);
	return 0;
}
