/*
 * Declares, parses, checks and echoes the options of the concordance tool. The identity given to
 * the shared parser carries a callback that lists the files behind the options, including those
 * named inside the input list. check_options has to accept the options before the echo methods
 * run, because they read required values without testing for them and as<>() throws on an absent
 * one.
 */
#include "checker.h"

#include "input_file.h"
#include "string_utils.h"
#include "verbose.h"

namespace {

// The five reports that call_set::writeData writes under the prefix.
const char* const report_suffixes[] = {".error.spl.txt.gz", ".error.grp.txt.gz", ".error.cal.txt.gz",
									   ".rsquare.grp.txt.gz", ".rsquare.spl.txt.gz"};

// The reports under the prefix, and the frequency, validation and imputed
// files of every set of the list.
void listed_and_written_files(const bpo::variables_map& options, std::vector<named_file>& inputs,
							  std::vector<named_file>& outputs) {
	// Absent options are tolerated here, hence the count() tests. The option value is a prefix:
	// --output res gives res.error.spl.txt.gz as its first entry.
	if (options.count("output"))
		for (const char* suffix : report_suffixes)
			outputs.push_back({"output", options["output"].as<std::string>() + suffix});
	// The list is opened here and again in read_files_and_initialise, so one that cannot be read
	// twice is left untouched and its files go unlisted.
	if (!options.count("input") || !readable_twice(options["input"].as<std::string>())) return;
	input_file fd(options["input"].as<std::string>());
	std::string line;
	std::vector<std::string> tokens;
	const char* const columns[] = {"frequency", "validation", "imputed"};
	// n also counts the lines that are skipped, so the label gives the true line in the list.
	// Token 0 is the region, which shifts the columns by one: c = 0 pairs "frequency" with
	// tokens[1], and c = 2 pairs "imputed" with tokens[3].
	for (int n = 1; std::getline(fd, line); n++)
		if (stb.split(line, tokens) == 4)
			for (int c = 0; c < 3; c++)
				inputs.push_back({"--input list, line " + stb.str(n) + ", " + columns[c] + " file", tokens[c + 1]});
}

}  // namespace

void checker::declare_options() {
	bpo::options_description opt_base("Basic options");
	// The seed and thread options, read later by name, are not declared in this method, so they
	// depend on the shared helpers.
	add_basic_options(opt_base, true);

	bpo::options_description opt_input("Input files");
	// Options without a default stay out of the map unless given, which is what lets count()
	// detect them. The af-tag option has a default and can be read without a test.
	opt_input.add_options()("input", bpo::value<std::string>(),
							"File listing one set of files per line: a region, a frequency file, a validation file and "
							"an imputed file, in this order (required)")(
		"samples", bpo::value<std::string>(), "List of samples to process, one sample ID per line")(
		"af-tag", bpo::value<std::string>()->default_value("AF"),
		"Allele frequency INFO tag to use for binning. By default the allele frequency is estimated from the INFO/AF "
		"tag.")("gt-validation",
				"Uses hard called genotypes rather than phread-scaled likelihoods for the validation dataset, reading "
				"them from FORMAT/GT field.")(
		"gt-target",
		"Uses FORMAT/GT field to determine the best-guess genotype rather than the higher FORMAT/GP (default). "
		"FORMAT/DS are FORMAT/GP fields are still required for calibration and rsquared calculations.")(
		"use-alt-af",
		"If specified, the metrics work on the ALT allele frequency (range [0,1]), rather than minor allele frequency "
		"(range [0,0.5]).")("groups", bpo::value<std::string>(),
							"Groups of sites, one site per line (chromosome, position, group name and one more "
							"field), used in place of --bins (one of --bins and --groups is required)");

	bpo::options_description opt_algo("Parameters");
	// One --bins takes several values, which call_set::frequency_bin reads as bin edges, the lower
	// one excluded and the upper one included. With 0 0.25 0.5, a frequency of 0.25 falls in the
	// first bin and a frequency of 0 in none.
	opt_algo.add_options()("minPROB", bpo::value<double>(),
						   "Minimum posterior probability P(G|R) in validation data (required)")(
		"minDP", bpo::value<int>(),
		"Minimum coverage in validation data. If FORMAT/DP is missing and --minDP > 0, the program exits with an "
		"error. (required)")("bins", bpo::value<std::vector<double>>()->multitoken(),
				  "Allele frequency bins used for rsquared computations. By default they should as MAF bins [0-0.5], "
				  "while they should take the full range [0-1] if --use-alt-af is used (one of --bins and --groups is "
				  "required)");

	bpo::options_description opt_output("Output files");
	opt_output.add_options()("output,O", bpo::value<std::string>(), "Report files (required)");
	add_log_option(opt_output);

	descriptions.add(opt_base).add(opt_input).add(opt_algo).add(opt_output);
}

void checker::parse_command_line(std::vector<std::string>& args) {
	// The fields are filled by position, so their order matters. The list after the input options
	// stays empty because --output is a prefix and not a file; the callback supplies the real
	// report names instead.
	tool_identity id{"Validate imputed data", "1.1.1", tool_identity::order::log_banner_help,
					 {"input", "samples", "groups"}, {}, listed_and_written_files};
	parse_tool_command_line(descriptions, options, args, id);
}

void checker::check_options() {
	if (!options.count("input")) vrb.error("You must specify --input");
	if (!options.count("output")) vrb.error("You must specify --output");
	if (!options.count("minPROB")) vrb.error("You must specify --minPROB");
	if (!options.count("minDP")) vrb.error("You must specify --minDP");
	// Each count() is 0 or 1, so the sum is 1 only when exactly one option is given. Neither (0)
	// and both (2) are refused with the same message.
	if (options.count("bins") + options.count("groups") != 1) vrb.error("You must specify --bins or --groups");
	check_thread_option(options);
}

void checker::verbose_files() {
	vrb.title("Files are listed in [" + options["input"].as<std::string>() + "]");
	// Optional files are echoed only when given, since reading an absent option would throw.
	if (options.count("log")) vrb.bullet(file_echo("Output LOG    ", options["log"].as<std::string>()));
	if (options.count("groups")) vrb.bullet(file_echo("Groups        ", options["groups"].as<std::string>()));
}

void checker::verbose_options() {
	vrb.title("Parameters:");
	vrb.bullet(param_echo("Output  ", options["output"].as<std::string>()));
	vrb.bullet(param_echo("Seed    ", stb.str(options["seed"].as<int>())));
	vrb.bullet(param_echo("#Threads   ", stb.str(options["thread"].as<int>())));
	vrb.bullet(param_echo("MinPROB ", stb.str(options["minPROB"].as<double>())));
	vrb.bullet(param_echo("MinDP   ", stb.str(options["minDP"].as<int>())));
	vrb.bullet("Using INFO/" + options["af-tag"].as<std::string>() + " tag for allele frequency bins.");
	// The else branch can state groups without a test, because check_options leaves no third case.
	if (options.count("bins"))
		vrb.bullet(param_echo("#bins   ", stb.str(options["bins"].as<std::vector<double>>().size())));
	else vrb.bullet("#groups : User defined");
}
