/*
 * Declares, checks and echoes the command-line options, and turns the two region strings into the
 * coordinates used by the rest of the run. The names declared here are the keys by which the other
 * methods look values up, and the type given to as must match the declared one, so a renamed or
 * retyped option has to change everywhere at once. Options with a default can be read directly;
 * the others are either required by check_options or tested with count before they are read.
 */
#include "caller.h"

#include "genomic_region.h"
#include "string_utils.h"
#include "verbose.h"

#include <climits>
#include <cstdint>

void caller::declare_options() {
	bpo::options_description opt_base("Basic parameters");
	// The seed and thread options are read in several places but appear in none of the lists
	// below, so the shared helper has to supply them.
	add_basic_options(opt_base, true);

	bpo::options_description opt_input("Input parameters");
	// Each parenthesised group is one more call on the object that add_options returns. An option
	// declared without a value is a plain switch: it is either present or absent, and is read with
	// count, not with as.
	opt_input.add_options()("input,I", bpo::value<std::string>(), "Genotypes to be phased in VCF/BCF format (required)")(
		"input-region", bpo::value<std::string>(), "Whole genomic region to be phased (including left/right buffers) (required)")(
		"reference,R", bpo::value<std::string>(), "Reference panel of haplotypes in VCF/BCF format (required)")(
		"map,M", bpo::value<std::string>(), "Genetic map")(
		"samples-file", bpo::value<std::string>(),
		"File with sample names and ploidy information. One sample per line with a mandatory second column "
		"indicating ploidy (1 or 2). Sample names that are not present are assumed to have ploidy 2 (diploids). If "
		"the parameter is omitted, all samples are assumed to be diploid. VESTRIX does NOT handle the use of sex "
		"(M/F) instead of ploidy. The PL (or GL) of a haploid sample holds two values, for genotypes 0 and 1; of "
		"three values only the first two are read, and if every sample is haploid, a record with three values per "
		"sample gives no likelihood.")(
		"impute-reference-only-variants",
		"Allows imputation at variants only present in the reference panel. The use of this option is intended only "
		"to allow imputation at sporadic missing variants. If the number of missing variants is non-sporadic, please "
		"re-run the genotype likelihood computation at all reference variants and avoid using this option, since data "
		"from the reads should be used. A warning is thrown if reference-only variants are found.")(
		"input-GL", "Uses FORMATL/GL field instead of FORMAT/PL as input for the genotype likelihoods.")(
		"ban-repeated-sample-names",
		"Excludes reference samples having names matching the target samples. To be used only when the target and "
		"the reference panel share (even partially) the same set of individuals.");

	bpo::options_description opt_algo("Model parameters");
	// With these defaults phase_loop runs 21 iterations: the initial one, 10 of burn-in and 10
	// main ones. Despite its help text, init-states matters after the initial iteration too, since
	// phase_individual also passes it to selectPBWT.
	opt_algo.add_options()("burnin", bpo::value<int>()->default_value(10), "Number of Burn-in iterations")(
		"main", bpo::value<int>()->default_value(10),
		"Each main iterations contributes to output genotypes. Haplotypes sampled for the last (max 15) iterations "
		"are stored in the HS field.")(
		"pbwt-depth", bpo::value<int>()->default_value(2), "Number of neighbors to store")(
		"pbwt-modulo", bpo::value<int>()->default_value(8), "Frequency of PBWT selection")(
		"init-states", bpo::value<int>()->default_value(1000), "Number of states used for initialization")(
		"init-pool", bpo::value<std::string>(), "Pool of samples from which initializing haplotypes should be chosen")(
		"ne", bpo::value<int>()->default_value(20000), "Effective diploid population size");

	bpo::options_description opt_output("Output parameters");
	opt_output.add_options()("output,O", bpo::value<std::string>(), "Phased haplotypes in VCF/BCF format (required)")(
		"output-region", bpo::value<std::string>(), "Phased genomic region to output (required)");
	add_log_option(opt_output);

	descriptions.add(opt_base).add(opt_input).add(opt_algo).add(opt_output);
}

void caller::parse_command_line(std::vector<std::string>& args) {
	// The two lists at the end name the options whose values are input files and output files,
	// spelled exactly as in declare_options.
	tool_identity id{"Phase and impute low coverage sequencing data",
					 "1.1.1",
					 tool_identity::order::log_banner_help,
					 {"input", "reference", "map", "samples-file", "init-pool"},
					 {"output"}};
	parse_tool_command_line(descriptions, options, args, id);
}

void caller::check_options() {
	// Later code reads the five required options with as and no test of its own, which throws when
	// the option is absent.
	if (!options.count("input")) vrb.error("You must specify one input file using --input");
	if (!options.count("input-region"))
		vrb.error("You must specify a region to phase using --input-region (this is given by VESTRIX_chunk)");
	if (!options.count("output-region"))
		vrb.error("You must specify a region to output using --output-region (this is given by VESTRIX_chunk)");
	if (!options.count("output")) vrb.error("You must specify a phased output file with --output");
	if (!options.count("reference")) vrb.error("You must use a reference panel using --reference");
	check_seed_option(options);
	// A value of 15 passes and 16 is refused. Each main iteration stores one more set of sampled
	// haplotypes per sample, and the HS field described in the help holds 15 at most.
	if (options["main"].as<int>() > 15) vrb.error("Maximum value for --main is 15. To run more iteration, increase --burn");
	check_thread_option(options);
	// The PBWT takes site indices modulo --pbwt-modulo and fills --pbwt-depth slots per side.
	if (options["pbwt-modulo"].as<int>() < 1) vrb.error("PBWT modulo must be at least 1 (--pbwt-modulo)");
	if (options["pbwt-depth"].as<int>() < 0) vrb.error("PBWT depth cannot be negative (--pbwt-depth)");
}

void caller::verbose_files() {
	vrb.title("Files:");
	vrb.bullet(file_echo("Input VCF     ", options["input"].as<std::string>()));
	vrb.bullet(file_echo("Reference VCF ", options["reference"].as<std::string>()));
	// The map and the log have neither a default nor a check that requires them, so they are
	// echoed only when given.
	if (options.count("map")) vrb.bullet(file_echo("Genetic Map   ", options["map"].as<std::string>()));
	vrb.bullet(file_echo("Output VCF    ", options["output"].as<std::string>()));
	vrb.bullet(file_echo("Input region  ", options["input-region"].as<std::string>()));
	vrb.bullet(file_echo("Output region ", options["output-region"].as<std::string>()));
	if (options.count("log")) vrb.bullet(file_echo("Output LOG    ", options["log"].as<std::string>()));
}

void caller::verbose_options() {
	vrb.title("Parameters:");
	vrb.bullet(param_echo("Seed       ", stb.str(options["seed"].as<int>())));
	// The same presence test is handed to genotype_reader in read_files_and_initialise, so the
	// echo names the field that was asked for. The two have to change together.
	if (options.count("input-GL")) vrb.bullet("Input      : FORMAT/GL field for genotype likelihoods");
	else vrb.bullet("Input      : FORMAT/PL field for genotype likelihoods");
	vrb.bullet(param_echo("#Threads   ", stb.str(options["thread"].as<int>())));
	vrb.bullet(param_echo("#Burnin    ", stb.str(options["burnin"].as<int>())));
	vrb.bullet(param_echo("#Main      ", stb.str(options["main"].as<int>())));
	vrb.bullet(param_echo("PBWT depth ", stb.str(options["pbwt-depth"].as<int>())));
	vrb.bullet(param_echo("PBWT modulo", stb.str(options["pbwt-modulo"].as<int>())));
	// This test also picks between the two setGeneticMap calls in read_files_and_initialise, so
	// the message follows the choice made there.
	if (options.count("map")) vrb.bullet("HMM        : Recombination rates given by genetic map");
	else vrb.bullet("HMM     : Constant recombination rate of 1cM per Mb");
	if (options.count("samples-file")) vrb.bullet("Ploidy     : given by samples file");
	else vrb.bullet("Ploidy     : All samples are diploids in this region");
	vrb.bullet(param_echo("Init K     ", stb.str(options["init-states"].as<int>())));
	if (options.count("impute-reference-only-variants"))
		vrb.bullet("Imputation at reference-only variants is performed");
	if (options.count("ban-repeated-sample-names"))
		vrb.bullet("Excludes reference samples having IDs matching the target samples");
}

// Both regions are parsed before either is judged, and the tests then run from the coarsest fault
// to the finest. A string with several faults is therefore reported by its first bad part, and
// each test can assume that the earlier ones passed.
void caller::buildCoordinates() {
	const std::string in_reg = options["input-region"].as<std::string>();
	const std::string out_reg = options["output-region"].as<std::string>();
	vrb.title("Parsing specified genomic regions");
	// Read as every program reads a region, and refused in the order of the
	// parts of chrX:Y-Z: contig, extent, then positions (which must fit an int).
	genomic_region in, out;
	std::string in_why, out_why;
	const region_fault in_fault = read_genomic_region(in_reg, INT_MAX, in, in_why);
	const region_fault out_fault = read_genomic_region(out_reg, INT_MAX, out, out_why);
	// True when a contig was read and something follows it. A bare chr1 parses without a fault but
	// has the contig shape, so it is refused here. A fault after the contig still counts as named
	// and is left to the later tests.
	auto named = [](region_fault fault, const genomic_region& region) {
		return fault != region_fault::contig &&
			   (fault != region_fault::none || region.shape != genomic_region::extent::contig);
	};
	// A position fault passes this test if the shape is a range, so that it is reported further
	// down with the reader's own reason in in_why or out_why.
	auto ranged = [](region_fault fault, const genomic_region& region) {
		return fault != region_fault::extent && region.shape == genomic_region::extent::range;
	};
	if (!named(in_fault, in))
		vrb.error("Input region needs to be specificied as chrX:Y-Z (chromosome ID cannot be extracted)");
	if (!named(out_fault, out))
		vrb.error("Output region needs to be specificied as chrX:Y-Z (chromosome ID cannot be extracted)");
	// Kept for the whole run: the genetic map is later checked for a point on this contig.
	chrom = in.contig;
	if (out.contig != chrom) vrb.error("Chromosome IDs in input and output regions are different!");
	if (!ranged(in_fault, in))
		vrb.error("Input region needs to be specificied as chrX:Y-Z (genomic positions cannot be extracted)");
	if (!ranged(out_fault, out))
		vrb.error("Output region needs to be specificied as chrX:Y-Z (genomic positions cannot be extracted)");
	if (in_fault == region_fault::position)
		vrb.error("Input region [" + in_reg + "] given by --input-region: " + in_why);
	if (out_fault == region_fault::position)
		vrb.error("Output region [" + out_reg + "] given by --output-region: " + out_why);
	// The casts rely on the INT_MAX limit given to read_genomic_region and on position faults
	// having been refused just above.
	input_start = (int)in.start;
	input_stop = (int)in.end;
	output_start = (int)out.start;
	output_stop = (int)out.end;
	// Equal bounds are refused too, so a region of one base such as chr1:500-500 does not pass.
	if (input_start >= input_stop) vrb.error("Input genomic region coordinates are incorrect (start >= stop)");
	if (output_start >= output_stop) vrb.error("Output genomic region coordinates are incorrect (start >= stop)");
	// The output region must lie within the input region, and shared bounds are allowed. For an
	// input of 1000-5000, an output of 1000-5000 passes, while 900-4000 fails here and 2000-6000
	// fails the next test.
	if (output_start < input_start)
		vrb.error("Input/Output genomic region coordinates are imcompatible (input_start > output_start)");
	if (input_stop < output_stop)
		vrb.error("Input/Output genomic region coordinates are incompatible (input_stop < output_stop)");
	if (input_start < 0) vrb.error("Input genomic region coordinates are incorrect (input_start < 0)");
	if (output_start < 0) vrb.error("Input genomic region coordinates are incorrect (output_start < 0)");
	// The strings are rebuilt from the checked integers, so genotype_reader receives this uniform
	// spelling of the input region and not the text typed by the user.
	input_region = chrom + ":" + stb.str(input_start) + "-" + stb.str(input_stop);
	output_region = chrom + ":" + stb.str(output_start) + "-" + stb.str(output_stop);
	vrb.bullet("Input region  [" + input_region + "]");
	vrb.bullet("Output region  [" + output_region + "]");
}
