/*
 * Starts the phasing program as a child process with one command line after another and checks its
 * exit code and printed text. Option values are refused first, then the accepted settings are
 * echoed, then the regions are parsed, and the input files are opened after that. Most command
 * lines name files that do not exist, so a run that passes the option and region checks still
 * stops at the first open, and no test here needs genetic data.
 */
#include "e2e.h"

#include <gtest/gtest.h>

namespace {

// Only the program path is quoted. The arguments are pasted into the shell line as they are, so a
// caller must quote any value that holds characters special to the shell, as the region test does.
e2e::result phase(const std::string& args) {
	return e2e::shell("'" + e2e::program_path("VESTRIX_phase") + "' " + args);
}

using e2e::has;

// Everything required, with files that do not exist: the run stops when reading.
const std::string required = "-I none_t.bcf -R none_r.bcf -O out.bcf --input-region chr20:100-900 --output-region chr20:200-800";

}  // namespace

// When several options are wrong, one message is expected, that of the earliest check. This fixes
// the order of the checks as well as their wording.
TEST(PhaseOptions, ChecksInOrder) {
	struct tcase {
		std::string args, message;
	};
	// Rows keep a later fault beside the one they expect where the order matters. With seed -1,
	// main 16 and thread 0 the seed is reported; with the seed gone, main 16 is; with main 15,
	// thread 0 is. Negative values are joined with '=' so that -1 cannot be taken for another
	// option.
	std::vector<tcase> cases = {
		{"", "You must specify one input file using --input"},
		{"-I a --seed=-1", "You must specify a region to phase using --input-region (this is given by VESTRIX_chunk)"},
		{"-I a --input-region r", "You must specify a region to output using --output-region (this is given by VESTRIX_chunk)"},
		{"-I a --input-region r --output-region r", "You must specify a phased output file with --output"},
		{"-I a --input-region r --output-region r -O o", "You must use a reference panel using --reference"},
		{required + " --seed=-1 --main 16 --thread 0", "Random number generator needs a positive seed value"},
		{required + " --main 16 --thread 0", "Maximum value for --main is 15. To run more iteration, increase --burn"},
		{required + " --main 15 --thread 0 --pbwt-modulo 0", "Number of threads is a strictly positive number."},
		{required + " --thread 1025 --pbwt-modulo 0", "Number of threads cannot exceed 1024 (--thread 1025)"},
		{required + " --pbwt-modulo 0 --pbwt-depth=-1", "PBWT modulo must be at least 1 (--pbwt-modulo)"},
		{required + " --pbwt-depth=-1", "PBWT depth cannot be negative (--pbwt-depth)"},
	};
	for (const tcase& c : cases) {
		SCOPED_TRACE(c.args);
		e2e::result r = phase(c.args);
		EXPECT_EQ(r.exit_code, 1);
		// The newlines around the message make this a match of the whole line, and the colour
		// codes enclose the word ERROR alone.
		EXPECT_TRUE(has(r.out, "\n\x1b[31mERROR: \x1b[0m" + c.message + "\n")) << r.out;
		// The settings are echoed after all checks have passed, so a refused command line must not
		// print this heading.
		EXPECT_FALSE(has(r.out, "Files:"));
	}
	// Values the checks leave alone reach the reading step.
	e2e::result r = phase(required + " --main 0 --pbwt-depth 0 --burnin 0 --init-states 0 --ne 0");
	// Reaching the open of the target file shows that the zeros passed. For the PBWT depth, 0 is
	// the lowest value taken, as -1 is refused above.
	EXPECT_TRUE(has(r.out, "Failed to open file: none_t.bcf")) << r.out;
}

// The command line lacks most required options, yet the exit code is 0: help is answered before
// the required options are checked.
TEST(PhaseOptions, HelpListsTheGroups) {
	e2e::result r = phase("--help -I x");
	EXPECT_EQ(r.exit_code, 0);
	EXPECT_TRUE(has(r.out, "\n[VESTRIX] Phase and impute low coverage sequencing data\n"));
	EXPECT_TRUE(has(r.out, "  * Version       : 1.1.1\n"));
	size_t basic = r.out.find("Basic parameters:"), input = r.out.find("Input parameters:"),
		   model = r.out.find("Model parameters:"), output = r.out.find("Output parameters:");
	// Checking the last heading is enough. A heading that is not found has position npos, the
	// largest size_t, so a missing earlier one fails its own comparison below.
	ASSERT_NE(output, std::string::npos) << r.out;
	EXPECT_LT(basic, input);
	EXPECT_LT(input, model);
	EXPECT_LT(model, output);
	for (std::string option : {"-I [ --input ] arg", "-R [ --reference ] arg", "-M [ --map ] arg", "-O [ --output ] arg",
							   "--pbwt-modulo arg (=8)", "--init-states arg (=1000)", "--ne arg (=20000)",
							   "--impute-reference-only-variants", "FORMATL/GL field"})
		EXPECT_TRUE(has(r.out, option)) << option;
}

// The echo is compared as one unbroken block, which also proves that optional lines, such as the
// genetic map or the log, are absent when their options are not given.
TEST(PhaseOptions, FileAndParameterEchoes) {
	e2e::scratch_dir dir;
	e2e::result r = phase(required);
	EXPECT_TRUE(has(r.out, "\nFiles:\n"
						   "  * Input VCF     : [none_t.bcf]\n"
						   "  * Reference VCF : [none_r.bcf]\n"
						   "  * Output VCF    : [out.bcf]\n"
						   "  * Input region  : [chr20:100-900]\n"
						   "  * Output region : [chr20:200-800]\n"
						   "\nParameters:\n"
						   "  * Seed       : 15052011\n"
						   "  * Input      : FORMAT/PL field for genotype likelihoods\n"
						   "  * #Threads   : 1\n"
						   "  * #Burnin    : 10\n"
						   "  * #Main      : 10\n"
						   "  * PBWT depth : 2\n"
						   "  * PBWT modulo: 8\n"
						   "  * HMM     : Constant recombination rate of 1cM per Mb\n"
						   "  * Ploidy     : All samples are diploids in this region\n"
						   "  * Init K     : 1000\n"
						   "\nInitialization:\n"))
		<< r.out;

	// The log lies in the scratch folder because the run does create it; the input names below
	// need not exist.
	std::string log = dir.path("run.log");
	// The numbers differ from the defaults of the first run, such as seed 7 against 15052011, so
	// an echo that ignored the option would show.
	r = phase("--input=t.bcf --reference r.bcf -M map.txt.gz --output o.vcf.gz --input-region c:1-9 --output-region c:2-8 "
			  "--log " + log + " --seed 7 --input-GL --thread 3 --burnin 2 --main 4 --pbwt-depth 5 --pbwt-modulo 1 "
			  "--samples-file s.txt --init-pool p.txt --init-states 50 --impute-reference-only-variants "
			  "--ban-repeated-sample-names --ne 100");
	std::string expected = "\nFiles:\n"
						   "  * Input VCF     : [t.bcf]\n"
						   "  * Reference VCF : [r.bcf]\n"
						   "  * Genetic Map   : [map.txt.gz]\n"
						   "  * Output VCF    : [o.vcf.gz]\n"
						   "  * Input region  : [c:1-9]\n"
						   "  * Output region : [c:2-8]\n"
						   "  * Output LOG    : [" + log + "]\n"
						   "\nParameters:\n"
						   "  * Seed       : 7\n"
						   "  * Input      : FORMAT/GL field for genotype likelihoods\n"
						   "  * #Threads   : 3\n"
						   "  * #Burnin    : 2\n"
						   "  * #Main      : 4\n"
						   "  * PBWT depth : 5\n"
						   "  * PBWT modulo: 1\n"
						   "  * HMM        : Recombination rates given by genetic map\n"
						   "  * Ploidy     : given by samples file\n"
						   "  * Init K     : 50\n"
						   "  * Imputation at reference-only variants is performed\n"
						   "  * Excludes reference samples having IDs matching the target samples\n"
						   "\nInitialization:\n";
	EXPECT_TRUE(has(r.out, expected)) << r.out;
	// The log file must carry the same block as the standard output.
	EXPECT_TRUE(has(e2e::read_file(log), expected));
}

TEST(PhaseOptions, Regions) {
	struct tcase {
		std::string input, output, message;
	};
	const std::string bad_id = "region needs to be specificied as chrX:Y-Z (chromosome ID cannot be extracted)";
	const std::string bad_pos = "region needs to be specificied as chrX:Y-Z (genomic positions cannot be extracted)";
	// Accepted regions are matched in their parsed form: 1-2,000 is printed as 1-2000 and 0001 as
	// 1. The position 4296067296 is 2^32 + 1100000, so wrapped to 32 bits it would turn into the
	// plausible end 1100000 and pass unnoticed.
	std::vector<tcase> cases = {
		{"chr20:100-900", "chr20:200-800", "Input region  [chr20:100-900]\n  * Output region  [chr20:200-800]\n"},
		{"chr20:100-200", "chr20:100-200", "Input region  [chr20:100-200]\n  * Output region  [chr20:100-200]\n"},
		// A region holds one ':', as every program reads it.
		{"chr20::100-200", "chr20:100-200", "ERROR: \x1b[0mInput " + bad_id},
		{"chr20:100-200", ":chr20:100-200", "ERROR: \x1b[0mOutput " + bad_id},
		{"chr20:1-2,000", "chr20:0001-200", "Input region  [chr20:1-2000]\n  * Output region  [chr20:1-200]\n"},
		{"chr20:0-2,000", "chr20:0001-200",
		 "ERROR: \x1b[0mInput region [chr20:0-2,000] given by --input-region: position [0] is 0, but positions are "
		 "1-based"},
		{"chr-x:1-100", "chr-x:1-100", "Input region  [chr-x:1-100]\n"},
		{"HLA-A*01:01:1-100", "HLA-A*01:01:1-100", "ERROR: \x1b[0mInput " + bad_id},
		{"chr20:1-100", "chr20", "ERROR: \x1b[0mOutput " + bad_id},
		{"chr20:100-200", "chr21:100-200", "ERROR: \x1b[0mChromosome IDs in input and output regions are different!"},
		{"chr20:100", "chr20:100-200", "ERROR: \x1b[0mInput " + bad_pos},
		{"chr20:100-200", "chr20:1-2-3", "ERROR: \x1b[0mOutput " + bad_pos},
		{"chr20:200-200", "chr20:200-200", "ERROR: \x1b[0mInput genomic region coordinates are incorrect (start >= stop)"},
		{"chr20:100-200", "chr20:150-150", "ERROR: \x1b[0mOutput genomic region coordinates are incorrect (start >= stop)"},
		{"chr20:150-200", "chr20:100-250",
		 "ERROR: \x1b[0mInput/Output genomic region coordinates are imcompatible (input_start > output_start)"},
		{"chr20:100-200", "chr20:150-250",
		 "ERROR: \x1b[0mInput/Output genomic region coordinates are incompatible (input_stop < output_stop)"},
		// Positions are whole numbers that fit an int, never wrapped or cut short.
		{"chr20:abc-2000", "chr20:1-200",
		 "ERROR: \x1b[0mInput region [chr20:abc-2000] given by --input-region: position [abc] is not a whole number"},
		{"chr20:1-2000", "chr20:1-1100000x",
		 "ERROR: \x1b[0mOutput region [chr20:1-1100000x] given by --output-region: position [1100000x] is not a "
		 "whole number"},
		{"chr20:1000000-4296067296", "chr20:1000000-1100000",
		 "ERROR: \x1b[0mInput region [chr20:1000000-4296067296] given by --input-region: position [4296067296] is "
		 "beyond 2147483647, the largest position taken here"},
	};
	for (const tcase& c : cases) {
		SCOPED_TRACE(c.input + " / " + c.output);
		// Single quotes keep the shell from expanding the '*' in the HLA name.
		e2e::result r = phase("-I none_t.bcf -R none_r.bcf -O o.bcf --input-region '" + c.input + "' --output-region '" +
							  c.output + "'");
		// Accepted regions end with code 1 too, since the target file cannot be opened; the
		// message decides which outcome was met.
		EXPECT_EQ(r.exit_code, 1);
		EXPECT_TRUE(has(r.out, "\nParsing specified genomic regions\n")) << r.out;
		EXPECT_TRUE(has(r.out, c.message)) << r.out;
	}
}
