/*
 * Carries a tool from its raw arguments to a checked set of options. parse_tool_command_line()
 * fills the options map, gathers the files the run would read and write, has them compared, and
 * then runs the log, banner and help steps in the order id.steps selects. Failures go through
 * vrb.error(), which exits with status 1, so code after such a call can rely on the check having
 * passed. The check functions read the parsed map and must come after it.
 */
#include "tool_skeleton.h"

#include "file_identity.h"
#include "string_utils.h"
#include "timer.h"
#include "verbose.h"

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <new>

void add_basic_options(bpo::options_description& group, bool with_thread) {
	group.add_options()("help", "Produce help message")(
		"seed", bpo::value<int>()->default_value(15052011), "Seed of the random number generator");
	// A tool that passes false must not call check_thread_option(): reading an undeclared option
	// as int throws.
	if (with_thread)
		group.add_options()("thread", bpo::value<int>()->default_value(1),
							("Number of threads (at most " + std::to_string(max_threads) + ")").c_str());
}

void add_log_option(bpo::options_description& group) {
	group.add_options()("log", bpo::value<std::string>(), "Log file");
}

void open_log_file(const bpo::variables_map& options) {
	if (!options.count("log")) return;
	std::string name = options["log"].as<std::string>();
	if (!vrb.open_log(name)) vrb.error("Impossible to create log file [" + name + "]");
}

std::string run_date() {
	std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
	char buffer[64];
	std::strftime(buffer, sizeof(buffer), "%d/%m/%Y - %X", std::localtime(&now));
	return buffer;
}

void print_banner(const tool_identity& id) {
	vrb.title("[VESTRIX] " + id.description);
	vrb.bullet("Authors       : VESTRIX developers");
	vrb.bullet("Contact       : see the README of the VESTRIX suite");
	vrb.bullet("Version       : " + id.version);
	vrb.bullet("Run date      : " + run_date());
}

// Pairs each listed option present in the map with its value, skipping the absent ones. The
// options must hold a single std::string, or as() throws.
static std::vector<named_file> named_files(const bpo::variables_map& options, const std::vector<std::string>& names) {
	std::vector<named_file> files;
	for (const std::string& name : names)
		if (options.count(name)) files.push_back({name, options[name].as<std::string>()});
	return files;
}

static void refuse_unsafe_outputs(const bpo::variables_map& options, const tool_identity& id) {
	std::vector<named_file> written = named_files(options, id.output_options);
	std::vector<named_file> read = named_files(options, id.input_options);
	// The index has no option of its own: --output out.bcf adds out.bcf.csi, the name
	// vcf_output::build_index() writes to.
	if (id.indexes_output && options.count("output"))
		written.push_back({"the index of --output", options["output"].as<std::string>() + ".csi"});
	if (options.count("log")) written.push_back({"log", options["log"].as<std::string>()});
	// Called before the comparisons, so that the files it appends go through them too.
	if (id.more_files) id.more_files(options, read, written);
	refuse_standard_output(written);
	refuse_outputs_naming_inputs(written, read);
	refuse_outputs_naming_indexes(written, index_files_of(read));
	refuse_outputs_naming_one_file(written);
}

static void answer_help(const bpo::options_description& descriptions, const bpo::variables_map& options) {
	// Exits with status 0 when help was asked, so the steps a program orders after this one do not
	// happen.
	if (!options.count("help")) return;
	std::cout << descriptions << std::endl;
	exit(0);
}

void parse_tool_command_line(const bpo::options_description& descriptions, bpo::variables_map& options,
							 const std::vector<std::string>& args, const tool_identity& id) {
	try {
		// No positional options: a stray argument is an error, not silently dropped.
		bpo::positional_options_description none;
		bpo::store(bpo::command_line_parser(args).options(descriptions).positional(none).run(), options);
		bpo::notify(options);
	} catch (const std::bad_alloc&) {
		// bad_alloc is itself a std::exception: without this earlier handler, running out of
		// memory would be reported as a command line error.
		throw;
	} catch (std::exception& e) {
		// A command line that does not parse is a failed run, whatever was asked.
		vrb.error("Error parsing command line arguments: " + std::string(e.what()));
	}
	// Must precede every order below: open_log() truncates its file, so a --log naming an input
	// would empty that input before it was compared.
	refuse_unsafe_outputs(options, id);
	switch (id.steps) {
	case tool_identity::order::log_banner_help:
		// With help asked, this order still creates the log and writes the banner to it.
		open_log_file(options);
		print_banner(id);
		answer_help(descriptions, options);
		break;
	case tool_identity::order::banner_help_log:
		// The log is not open yet, so the banner appears on the screen only.
		print_banner(id);
		answer_help(descriptions, options);
		open_log_file(options);
		break;
	case tool_identity::order::help_log_banner:
		// Help comes first here: it prints no banner and leaves an existing log untouched.
		answer_help(descriptions, options);
		open_log_file(options);
		print_banner(id);
		break;
	}
}

void check_seed_option(const bpo::variables_map& options) {
	// Zero is accepted; only negative seeds end the run.
	if (options["seed"].as<int>() < 0) vrb.error("Random number generator needs a positive seed value");
}

void check_thread_option(const bpo::variables_map& options) {
	int threads = options["thread"].as<int>();
	if (threads <= 0) vrb.error("Number of threads is a strictly positive number.");
	if (threads > max_threads)
		vrb.error("Number of threads cannot exceed " + std::to_string(max_threads) + " (--thread " +
				  std::to_string(threads) + ")");
}

std::string file_echo(const std::string& label, const std::string& value) { return label + ": [" + value + "]"; }

std::string param_echo(const std::string& label, const std::string& value) { return label + ": " + value; }

void print_total_running_time(bool as_title) {
	std::string text = "Total running time = " + stb.str(tac.seconds_since_start()) + " seconds";
	if (as_title) vrb.title(text);
	else vrb.bullet(text);
}

std::vector<std::string> command_line_arguments(int argc, char** argv) {
	std::vector<std::string> args;
	// Starts at 1 because the parser allows no positional arguments and would reject the program
	// name as one.
	for (int i = 1; i < argc; i++) args.push_back(argv[i]);
	return args;
}
