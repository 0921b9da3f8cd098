#ifndef VESTRIX_TOOL_SKELETON_H
#define VESTRIX_TOOL_SKELETON_H

// The steps every program's tool class shares: option parsing with the log,
// banner and help in the program's own order, the common checks and echoes.

#include "file_identity.h"

#include <boost/program_options.hpp>
#include <functional>
#include <string>
#include <vector>

namespace bpo = boost::program_options;

struct tool_identity {
	enum class order { log_banner_help, banner_help_log, help_log_banner };
	std::string description;  // banner text after "[VESTRIX] "
	std::string version;
	order steps;
	// Options naming the files the run reads and writes (the log aside). Before
	// the log is opened, an output or the log is refused when it is standard
	// output, an input or an input's index, or the same file as another output.
	std::vector<std::string> input_options = {};
	std::vector<std::string> output_options = {};
	// Files that no option names itself, compared like the others: the files
	// named inside an input list, the outputs written under a prefix. Called
	// with the parsed options; a list it cannot read adds nothing.
	using file_lists = std::function<void(const bpo::variables_map&, std::vector<named_file>& inputs,
										  std::vector<named_file>& outputs)>;
	file_lists more_files = nullptr;
	// The run writes an index beside --output (<output>.csi).
	bool indexes_output = false;
};

// The largest --thread accepted: more threads than any machine the programs
// run on has cores, far fewer than a process may start.
constexpr int max_threads = 1024;

// The first group's common options: help, seed and (when with_thread) thread.
void add_basic_options(bpo::options_description& group, bool with_thread);
// The common last option of the output group.
void add_log_option(bpo::options_description& group);

// Parses args into options (an option-library error is fatal), refuses
// outputs that cannot be written safely, then opens the log, prints the banner
// and answers --help in the program's order.
void parse_tool_command_line(const bpo::options_description& descriptions, bpo::variables_map& options,
							 const std::vector<std::string>& args, const tool_identity& id);

void open_log_file(const bpo::variables_map& options);
void print_banner(const tool_identity& id);
std::string run_date();

// Fatal unless --seed >= 0 / 0 < --thread <= max_threads.
void check_seed_option(const bpo::variables_map& options);
void check_thread_option(const bpo::variables_map& options);

// Echo helpers: label + ": [" + value + "]" and label + ": " + value.
std::string file_echo(const std::string& label, const std::string& value);
std::string param_echo(const std::string& label, const std::string& value);

// "Total running time = N seconds" as a bullet or a title.
void print_total_running_time(bool as_title);

// The option steps every run method starts with, in their fixed order.
template <class tool> void run_option_steps(tool& t, std::vector<std::string>& args) {
	t.declare_options();
	t.parse_command_line(args);
	t.check_options();
	t.verbose_files();
	t.verbose_options();
}

// main(): the arguments after the program name.
std::vector<std::string> command_line_arguments(int argc, char** argv);

#endif
