/*
 * Runs the VESTRIX_sample program on small hand-written VCF files and compares its messages, exit
 * codes and genotypes with values worked out by hand. The helpers build the text of an input,
 * e2e::make_vcf turns it into a file, run_sample starts the program and output_gts reads the
 * result back. Expected genotypes come from the HS field, where iteration i owns bit 2i for the
 * first haplotype and bit 2i+1 for the second. Random outcomes are predicted with a second
 * random_number_generator given the same seed, so these tests depend on the kind and order of the
 * program's draws. Each test works in its own scratch directory and shares no files with the
 * others.
 */
#include "e2e.h"
#include "random_number_generator.h"

#include <gtest/gtest.h>

#include <set>

namespace {

// Must match the program's banner to the letter, since the option test searches the output for it.
const std::string kBanner = "[VESTRIX] Sample and solve haplotypes from VESTRIX impute/phase output files";

// A phased chunk / ligated file: header lines as the phasing program writes
// them (NMAIN or FPLOIDY left out when empty), then the given records.
std::string imputed_vcf(const std::string& nmain, const std::string& fploidy, const std::string& samples,
						const std::string& records) {
	// Both contigs and the fields used by the records are declared here, so a test only has to
	// supply records on chr1 or chr2. HS is a plain Integer, which lets a test write a missing or
	// negative value and have it reach the program.
	std::string text =
		"##fileformat=VCFv4.2\n##contig=<ID=chr1>\n##contig=<ID=chr2>\n"
		"##INFO=<ID=BUF,Number=A,Type=Integer,Description=\"Buffer\">\n"
		"##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Unphased genotypes\">\n"
		"##FORMAT=<ID=DS,Number=1,Type=Float,Description=\"Genotype dosage\">\n"
		"##FORMAT=<ID=GP,Number=3,Type=Float,Description=\"Genotype posteriors\">\n"
		"##FORMAT=<ID=HS,Number=1,Type=Integer,Description=\"Sampled haplotype pairs\">\n";
	// An empty value drops the whole line, which is not the same case as a line with a bad value:
	// the program reports a missing NMAIN and an NMAIN of 0 with different messages.
	if (!nmain.empty()) text += "##NMAIN=" + nmain + "\n";
	if (!fploidy.empty()) text += "##FPLOIDY=" + fploidy + "\n";
	return text + "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\t" + samples + "\n" + records;
}

// The genotypes argument holds one GT:HS entry per sample, separated by tabs, in the order of the
// names given to imputed_vcf. Records must be added in position order within a contig, because the
// files get indexed.
std::string record(const std::string& chr, int pos, const std::string& genotypes) {
	return chr + "\t" + std::to_string(pos) + "\t.\tA\tC\t.\t.\tBUF=0\tGT:HS\t" + genotypes + "\n";
}

// One line per record, the samples' GT separated by blanks.
std::vector<std::string> output_gts(const std::string& file) {
	// The query format puts a blank after every sample, the last one included, so the trailing
	// blank has to go before rows can be compared with strings such as "0|1 1|1".
	std::vector<std::string> rows = e2e::lines(e2e::bcftools_query(file, "[%GT ]\\n"));
	for (auto& r : rows)
		if (!r.empty() && r.back() == ' ') r.pop_back();
	return rows;
}

e2e::result run_sample(const std::vector<std::string>& args) { return e2e::run("VESTRIX_sample", args); }

// The main iteration that sample mode draws for each of n samples.
std::vector<int> drawn_iterations(int seed, int nmain, int n) {
	// The replica must make the same calls as the program, in the same order: one uniform_int per
	// sample, in sample order, with both bounds included. With nmain 2 each draw is 0 or 1. An
	// extra draw in the program before or between these would shift the predictions that follow.
	random_number_generator replica;
	replica.reseed(seed);
	std::vector<int> k;
	for (int i = 0; i < n; i++) k.push_back((int)replica.uniform_int(0, nmain - 1));
	return k;
}

}  // namespace

// Each refused command line differs from a working one in one respect, so the message can be tied
// to a single check. The later runs cover help, a parsing error and the echo of accepted options.
TEST(SampleOptions, ChecksHelpAndEchoes) {
	e2e::scratch_dir dir;
	std::string in = e2e::make_vcf(dir, "in.bcf", imputed_vcf("1", "2", "S1", record("chr1", 10, "0/1:1")));
	std::string out = dir.path("out.bcf");
	struct tcase {
		std::vector<std::string> args;
		std::string message;
	};
	std::vector<tcase> cases = {
		{{}, "You must specify the an input VCF/BCF to sample from using --input"},
		{{"--input", in, "-O", out}, "You must specify a mode to get hapltoypes using either --sample or --solve"},
		{{"--input", in, "-O", out, "--sample", "--solve"},
		 "You must specify a mode to get hapltoypes using either --sample or --solve"},
		{{"--input", in, "--solve"}, "You must specify an output VCF/BCF file with --output"},
		{{"--input", in, "-O", out, "--solve", "--seed=-1"}, "Random number generator needs a positive seed value"},
		{{"--input", in, "-O", out, "--solve", "--thread", "0"}, "Number of threads is a strictly positive number."},
		{{"--input", in, "-O", out, "--solve", "--thread", "1025"}, "Number of threads cannot exceed 1024 (--thread 1025)"},
		{{"--input", in, "-O", out, "--solve", "--log", dir.path("no/such.log")},
		 "Impossible to create log file [" + dir.path("no/such.log") + "]"},
		{{"--input", in, "-O", dir.path("no/out.bcf"), "--solve"},
		 "Impossible to create output file [" + dir.path("no/out.bcf") + "]"},
	};
	// Every refusal has to exit with 1 and still print the banner. The message is matched together
	// with the colour reset before it and the newline after it, so extra text at either end fails
	// the test.
	for (const auto& c : cases) {
		SCOPED_TRACE(c.message);
		e2e::result r = run_sample(c.args);
		EXPECT_EQ(r.exit_code, 1);
		EXPECT_NE(r.out.find(kBanner), std::string::npos);
		EXPECT_NE(r.out.find("ERROR: \x1b[0m" + c.message + "\n"), std::string::npos) << r.out;
	}

	// --help answers before any check and before the log is opened.
	e2e::result r = run_sample({"--help", "--log", dir.path("help.log")});
	EXPECT_EQ(r.exit_code, 0);
	// If the banner were missing, find would return npos, the largest value, and the comparison
	// would fail too.
	EXPECT_LT(r.out.find(kBanner), r.out.find("Basic options:"));
	EXPECT_NE(r.out.find("-O [ --output ] arg"), std::string::npos);
	EXPECT_FALSE(e2e::file_exists(dir.path("help.log")));

	r = run_sample({"--input", in, "--sample", "x", "-O", out});
	EXPECT_EQ(r.exit_code, 1);
	// rfind with start 0 can match only at the very beginning, so this also shows that a parsing
	// error is printed before anything else, the banner included.
	EXPECT_EQ(r.out.rfind("\n\x1b[31mERROR: \x1b[0mError parsing command line arguments: ", 0), 0u) << r.out;

	// Echoes; the banner never reaches the log, the work does.
	r = run_sample({"--inp", in, "--sample", "-O", out, "--seed", "0", "--log", dir.path("run.log")});
	// The run gave --inp instead of --input: an unambiguous prefix of an option name is accepted.
	EXPECT_EQ(r.exit_code, 0) << r.out;
	for (std::string bullet :
		 {"  * Input VCF     : [" + in + "]", "  * Output VCF    : [" + out + "]",
		  "  * Output LOG    : [" + dir.path("run.log") + "]", std::string("  * Seed       : 0"),
		  std::string("  * #Threads   : 1"), std::string("  * Mode       : Sample a likely haplotype pair for each sample"),
		  "\nGenerating haplotype pairs for [" + in + "]\n", std::string("\nCreating index\nIndex successfully created\n"),
		  std::string("\nFinalization:\n  * Total running time = ")})
		EXPECT_NE(r.out.find(bullet), std::string::npos) << bullet;
	// The log is checked for both sides: the banner must be absent and the line about the one
	// written record (L=1) present.
	std::string log = e2e::read_file(dir.path("run.log"));
	EXPECT_EQ(log.find("[VESTRIX]"), std::string::npos);
	EXPECT_NE(log.find("Writing completed [L=1] ("), std::string::npos);
	r = run_sample({"--input", in, "--solve", "-O", out});
	EXPECT_NE(r.out.find("  * Mode       : Get the most likely haplotype pair for each sample"), std::string::npos);
}

TEST(SampleMode, EachSampleKeepsOneDrawnIteration) {
	// Every sample holds HS 6 (iteration 0: 0,1; iteration 1: 1,0) at the first
	// site and HS 0 under GT 1/1 at the second: GT is never looked at.
	const int seed = 123, n = 12;
	// The three strings grow in step, one tab-separated column per sample. The std::string around
	// a literal is needed because two C strings cannot be joined with +.
	std::string names, first, second;
	for (int i = 0; i < n; i++) {
		names += (i ? "\t" : "") + std::string("S") + std::to_string(i);
		first += (i ? "\t" : "") + std::string("0/1:6");
		second += (i ? "\t" : "") + std::string("1/1:0");
	}
	e2e::scratch_dir dir;
	std::string in = e2e::make_vcf(
		dir, "in.vcf.gz",
		imputed_vcf("2", "2", names, record("chr1", 10, first) + record("chr2", 20, second)));
	std::string out = dir.path("out.bcf");
	e2e::result r = run_sample({"--input", in, "--sample", "--seed", std::to_string(seed), "-O", out});
	ASSERT_EQ(r.exit_code, 0) << r.out;

	std::vector<int> k = drawn_iterations(seed, 2, n);
	// If the seed drew the same iteration for all twelve samples, a program that used one fixed
	// iteration could pass. Whoever changes the seed, the sample count or the generator must keep
	// this true.
	ASSERT_EQ(std::set<int>(k.begin(), k.end()).size(), 2u) << "the seed should draw both iterations";
	std::string expected_first, expected_second;
	for (int i = 0; i < n; i++) {
		// HS 6 is binary 0110. Iteration 0 reads bits 0 and 1, giving 0 and 1, so 0|1; iteration 1
		// reads bits 2 and 3, giving 1 and 0, so 1|0. HS 0 gives 0|0 whichever iteration was
		// drawn, although the GT there is 1/1.
		expected_first += (i ? " " : "") + std::string(k[i] == 1 ? "1|0" : "0|1");
		expected_second += (i ? " " : "") + std::string("0|0");
	}
	EXPECT_EQ(output_gts(out), (std::vector<std::string>{expected_first, expected_second}));

	// HS, GP and DS leave the records; the header and the other fields stay.
	EXPECT_EQ(e2e::shell("bcftools view -H '" + out + "' | cut -f 1,2,8,9").out, "chr1\t10\tBUF=0\tGT\nchr2\t20\tBUF=0\tGT\n");
	e2e::result header = e2e::shell("bcftools view -h '" + out + "'");
	// NMAIN and FPLOIDY are expected next to each other and in input order. The HS declaration
	// stays in the header even though the records no longer carry the field.
	EXPECT_NE(header.out.find("##NMAIN=2\n##FPLOIDY=2\n"), std::string::npos);
	EXPECT_NE(header.out.find("ID=HS,"), std::string::npos);
	// The output is indexed: a region query works.
	EXPECT_EQ(e2e::bcftools_query(out, "%POS\\n", "-r chr2"), "20\n");
}

TEST(SampleMode, HaploidAndMixedFiles) {
	// HS 4 sets bit 2: iteration 1 gives ALT, iteration 0 REF.
	const int seed = 7;
	// Haploid samples use up a draw just like diploid ones, so one list of three draws serves both
	// files below.
	std::vector<int> k = drawn_iterations(seed, 2, 3);
	auto allele = [&](int i) { return std::string(k[i] == 1 ? "1" : "0"); };
	e2e::scratch_dir dir;

	std::string in = e2e::make_vcf(dir, "haploid.bcf",
								   imputed_vcf("2", "1", "H1\tH2\tH3", record("chr1", 10, "0:4\t1:4\t0:4")));
	e2e::result r = run_sample({"--input", in, "--sample", "--seed", std::to_string(seed), "-O", dir.path("h.bcf")});
	ASSERT_EQ(r.exit_code, 0) << r.out;
	EXPECT_NE(r.out.find("  * FPLOIDY = 1 [Only haploid samples in the region]\n"
						 "  * #samples = 3 [3 haploids/ 0 diploids]\n"),
			  std::string::npos);
	// The input GTs are 0, 1 and 0, but only HS and the drawn iteration decide the output. A
	// haploid sample reads just the first bit of its pair, bit 2 for iteration 1, and is written
	// as a single allele without a separator.
	EXPECT_EQ(output_gts(dir.path("h.bcf")), (std::vector<std::string>{allele(0) + " " + allele(1) + " " + allele(2)}));

	// Mixed: the second sample is haploid from the first record on; the solved
	// haploid sample follows its GT.
	in = e2e::make_vcf(dir, "mixed.bcf",
					   imputed_vcf("2", "-2", "D1\tH1\tD2",
								   record("chr1", 10, "0/0:4\t1:4\t1/1:4") + record("chr1", 20, "0/1:0\t0:0\t0/0:0")));
	r = run_sample({"--input", in, "--sample", "--seed", std::to_string(seed), "-O", dir.path("m.bcf")});
	ASSERT_EQ(r.exit_code, 0) << r.out;
	EXPECT_NE(r.out.find("  * FPLOIDY = -2 [Mixed haploid/diploid samples in the region]\n"
						 "  * #samples = 3 [1 haploid/ 2 diploids]\n"),
			  std::string::npos);
	// With HS 4 the second haplotype is 0 in both iterations, as bits 1 and 3 are clear, so only
	// the first allele depends on the draw.
	auto pair = [&](int i) { return allele(i) + "|0"; };
	EXPECT_EQ(output_gts(dir.path("m.bcf")),
			  (std::vector<std::string>{pair(0) + " " + allele(1) + " " + pair(2), "0|0 0 0|0"}));

	// No seed is needed: D1 has its only heterozygous site at position 20, which starts its chain
	// as 0|1, so no tie is drawn. D2 is homozygous at both sites and H1 keeps its GT, 1 and then
	// 0.
	r = run_sample({"--input", in, "--solve", "-O", dir.path("s.bcf")});
	ASSERT_EQ(r.exit_code, 0) << r.out;
	EXPECT_EQ(output_gts(dir.path("s.bcf")), (std::vector<std::string>{"0|0 1 1|1", "0|1 0 0|0"}));
}

// Each iteration votes on whether a heterozygous site has the same orientation as the previous
// heterozygous one. From HS 26 to HS 41 iterations 0 and 2 flip and iteration 1 does not, so 0|1
// becomes 1|0. From HS 41 to HS 21 iteration 0 stays and the other two flip, which gives 0|1
// again. The chain runs on from chr1 to chr2 without a restart.
TEST(SolveMode, ChainsHeterozygousSitesAndDrawsOnTies) {
	// S1 (NMAIN 3): first het 0|1 with pairs (0,1),(0,1),(1,0) = HS 26; a
	// homozygous and a missing site leave the chain alone; pairs (1,0),(0,1),(0,1)
	// = HS 41 vote 2 to 1 for ALT (1|0); then pairs (1,0),(1,0),(1,0) = HS 21
	// against 1|0 vote 2 to 1 for REF (0|1).
	// S2: homozygous pairs everywhere, so its second het site is a tie.
	std::string records = record("chr1", 10, "0/1:26\t0/1:0") + record("chr1", 20, "1/1:63\t0/0:0") +
						  record("chr1", 30, "./.:41\t1/1:0") + record("chr2", 40, "1/0:41\t1/0:0") +
						  record("chr2", 50, "0/1:21\t0/0:0");
	e2e::scratch_dir dir;
	std::string in = e2e::make_vcf(dir, "in.bcf", imputed_vcf("3", "2", "S1\tS2", records));

	// Two seeds whose single tie draw differs: only that genotype changes.
	std::vector<int> seeds;
	std::set<bool> outcomes;
	// Tries seeds 1, 2, 3 and so on until the first draw has fallen on both sides of one half. The
	// insert reports true only for an outcome not seen before, so the list ends with exactly two
	// seeds, one for each orientation.
	for (int seed = 1; outcomes.size() < 2; seed++) {
		random_number_generator replica;
		replica.reseed(seed);
		if (outcomes.insert(replica.uniform_double() < 0.5).second) seeds.push_back(seed);
	}
	for (int seed : seeds) {
		SCOPED_TRACE(seed);
		// A fresh replica is needed for every seed. The tie of S2 is the program's first draw: the
		// first heterozygous site of a sample takes 0|1 without drawing, and three iterations
		// cannot tie for S1.
		random_number_generator replica;
		replica.reseed(seed);
		std::string tie = replica.uniform_double() < 0.5 ? "1|0" : "0|1";
		std::string out = dir.path("out" + std::to_string(seed) + ".vcf.gz");
		e2e::result r = run_sample({"--input", in, "--solve", "--seed", std::to_string(seed), "-O", out});
		ASSERT_EQ(r.exit_code, 0) << r.out;
		// One row per record, S1 before S2. The missing genotype of S1 at chr1:30 comes out as
		// 0|0, whatever its HS says, and only the S2 entry in the fourth row varies with the seed.
		EXPECT_EQ(output_gts(out), (std::vector<std::string>{"0|1 0|1", "1|1 0|0", "0|0 1|1", "1|0 " + tie, "0|1 0|0"}));
	}
}

// NMAIN is accepted from 1 to 15. At two bits per iteration, 15 iterations take 30 bits, which fit
// a signed 32-bit HS value, while 16 would reach its sign bit. Text that is no number is reported
// as 0. A missing FPLOIDY is only a warning, and the run goes on as diploid.
TEST(SampleHeader, NmainAndFploidy) {
	struct tcase {
		std::string nmain, fploidy, message;
		int code;
	};
	std::vector<tcase> cases = {
		{"", "2", "ERROR: \x1b[0mCannot retrieve NMAIN flag in VCF header\n", 1},
		{"0", "2", "ERROR: \x1b[0mNMAIN out of bounds : 0\n", 1},
		{"16", "2", "ERROR: \x1b[0mNMAIN out of bounds : 16\n", 1},
		{"many", "2", "ERROR: \x1b[0mNMAIN out of bounds : 0\n", 1},
		{"15", "2", "  * #main_iterations = 15\n", 0},
		{"5", "3",
		 "ERROR: \x1b[0mFPLOIDY out of bounds : 3, in line [##FPLOIDY=3] of the header of [IN] (2 all diploid, 1 all "
		 "haploid, -2 mixed)\n",
		 1},
		{"5", "",
		 "WARNING: \x1b[0mCannot retrieve FPLOIDY flag in VCF header [IN], used a version of VESTRIX < 1.1.0? "
		 "Assuming diploid genotypes only [FPLOIDY=2].\n  * FPLOIDY = 2 [Only diploid samples in the region]\n"
		 "  * #samples = 1 [0 haploids/ 1 diploid]\n",
		 0},
	};
	e2e::scratch_dir dir;
	int n = 0;
	for (const auto& c : cases) {
		SCOPED_TRACE("NMAIN=" + c.nmain + " FPLOIDY=" + c.fploidy);
		// The counter gives every case its own input file, while the output name is reused from
		// case to case.
		std::string name = "in" + std::to_string(n++) + ".bcf";
		std::string in = e2e::make_vcf(dir, name, imputed_vcf(c.nmain, c.fploidy, "S1", record("chr1", 10, "0/1:1")));
		e2e::result r = run_sample({"--input", in, "--solve", "-O", dir.path("out.bcf")});
		EXPECT_EQ(r.exit_code, c.code);
		std::string message = c.message;
		// [IN] stands for the path of the input, known only once the file is made. One replacement
		// is enough here because no message of this table holds it twice.
		if (message.find("[IN]") != std::string::npos) message.replace(message.find("[IN]"), 4, "[" + in + "]");
		EXPECT_NE(r.out.find(message), std::string::npos) << r.out;
	}
}

// Each case breaks a single record, and both modes must stop with the same message, which names
// the site and, where one is to blame, the sample.
TEST(SampleInput, MalformedRecordsStopAtTheSite) {
	struct tcase {
		std::string fploidy, genotypes, message;
	};
	// Where GT tells a sample's ploidy, the message names the first sample that contradicts the
	// header. When all entries are a single missing value there is no such sample, and the count
	// is reported instead: 2 values for 2 samples where a diploid file needs 4.
	std::vector<tcase> cases = {
		// A declared ploidy that the GT does not match stops at the first record.
		{"2", "0:1\t1:1",
		 "Sample [S1] is haploid in FORMAT/GT at [chr1:10] of [IN], but diploid by ##FPLOIDY=2 in the header of [IN]: "
		 "phase such samples with their ploidy (VESTRIX_phase --samples-file) rather than editing their genotypes, or "
		 "fix the ##FPLOIDY line if only it is wrong (2 all diploid, 1 all haploid, -2 mixed)"},
		{"1", "0:1\t1/1:1",
		 "Sample [S2] is diploid in FORMAT/GT at [chr1:10] of [IN], but haploid by ##FPLOIDY=1 in the header of [IN]: "
		 "phase such samples with their ploidy (VESTRIX_phase --samples-file) rather than editing their genotypes, or "
		 "fix the ##FPLOIDY line if only it is wrong (2 all diploid, 1 all haploid, -2 mixed)"},
		// Mixed, but no record tells which sample is diploid.
		{"-2", "0:1\t1:1", "FORMAT/GT has 2 values for 2 samples at site [chr1:10], expected 2 per sample"},
		{"2", ".:1\t.:1", "FORMAT/GT has 2 values for 2 samples at site [chr1:10], expected 2 per sample"},
		{"2", "0/1:.\t1/1:3", "FORMAT/HS of sample [S1] at site [chr1:10] is not a valid value"},
		{"2", "0/1:-4\t1/1:3", "FORMAT/HS of sample [S1] at site [chr1:10] is not a valid value"},
	};
	e2e::scratch_dir dir;
	int n = 0;
	for (const auto& c : cases) {
		SCOPED_TRACE(c.genotypes);
		std::string in = e2e::make_vcf(dir, "in" + std::to_string(n++) + ".bcf",
									   imputed_vcf("2", c.fploidy, "S1\tS2", record("chr1", 10, c.genotypes)));
		std::string message = c.message;
		// The ploidy messages hold the path twice, hence the loop. It ends because the inserted
		// path never contains [IN] itself.
		for (size_t at; (at = message.find("[IN]")) != std::string::npos;) message.replace(at, 4, "[" + in + "]");
		for (std::string mode : {"--sample", "--solve"}) {
			e2e::result r = run_sample({"--input", in, mode, "-O", dir.path("out.bcf")});
			EXPECT_EQ(r.exit_code, 1);
			EXPECT_NE(r.out.find("ERROR: \x1b[0m" + message + "\n"), std::string::npos) << r.out;
		}
	}

	// Records lacking the fields.
	std::string header = imputed_vcf("2", "2", "S1", "");
	// The header was built without records, so this adds one record whose FORMAT lacks HS; the
	// next file does the same without GT.
	std::string in = e2e::make_vcf(dir, "nohs.bcf", header + "chr1\t10\t.\tA\tC\t.\t.\t.\tGT\t0/1\n");
	e2e::result r = run_sample({"--input", in, "--solve", "-O", dir.path("out.bcf")});
	EXPECT_NE(r.out.find("ERROR: \x1b[0mNo FORMAT/HS field at site [chr1:10]\n"), std::string::npos) << r.out;
	in = e2e::make_vcf(dir, "nogt.bcf", header + "chr1\t10\t.\tA\tC\t.\t.\t.\tHS\t1\n");
	r = run_sample({"--input", in, "--solve", "-O", dir.path("out.bcf")});
	EXPECT_NE(r.out.find("ERROR: \x1b[0mNo FORMAT/GT field at site [chr1:10]\n"), std::string::npos) << r.out;
	std::string sites_only = imputed_vcf("2", "2", "", "");
	// With no sample names the column line ends in FORMAT and a tab. Removing these eight
	// characters, both tabs included, leaves INFO as the last column, as a VCF without genotypes
	// must have. The ##FORMAT lines contain no such tabs and are not touched.
	sites_only.replace(sites_only.find("\tFORMAT\t"), 8, "");
	in = e2e::make_vcf(dir, "nosample.bcf", sites_only + "chr1\t10\t.\tA\tC\t.\t.\t.\n");
	r = run_sample({"--input", in, "--solve", "-O", dir.path("out.bcf")});
	EXPECT_NE(r.out.find("ERROR: \x1b[0mNo sample found.\n"), std::string::npos) << r.out;
}

// Covers inputs without an index, without records, damaged or absent, and an output format that
// cannot be indexed.
TEST(SampleInput, IndexesAndEmptyFiles) {
	e2e::scratch_dir dir;
	// An input without index gets one for the run, not beside the user's file.
	std::string in = e2e::make_vcf(dir, "noindex.vcf.gz", imputed_vcf("1", "2", "S1", record("chr1", 10, "1/1:3")), false);
	e2e::result r = run_sample({"--input", in, "--solve", "-O", dir.path("a.bcf")});
	EXPECT_EQ(r.exit_code, 0) << r.out;
	EXPECT_NE(r.out.find("  * Index file for [" + in + "] has been successfully created.\n\n"), std::string::npos);
	EXPECT_FALSE(e2e::file_exists(in + ".csi"));
	// The program must notice the missing index itself; the htslib message about a failed index
	// lookup should not reach standard error.
	EXPECT_EQ(r.err.find("idx_find_and_load"), std::string::npos) << r.err;
	EXPECT_EQ(output_gts(dir.path("a.bcf")), std::vector<std::string>{"1|1"});

	r = run_sample({"--input", dir.path("missing.bcf"), "--solve", "-O", dir.path("b.bcf")});
	EXPECT_EQ(r.exit_code, 1);
	EXPECT_NE(r.out.find("ERROR: \x1b[0mFailed to open file: " + dir.path("missing.bcf") + " (No such file or directory)\n"), std::string::npos);

	// Header only: the output holds the header and gets no index.
	in = e2e::make_vcf(dir, "empty.bcf", imputed_vcf("1", "2", "S1", ""));
	r = run_sample({"--input", in, "--solve", "-O", dir.path("c.bcf")});
	// An input without records is an error, yet the output has already been opened and its header
	// written by then.
	EXPECT_EQ(r.exit_code, 1);
	EXPECT_NE(r.out.find("ERROR: \x1b[0mNo variants to be phased in files\n"), std::string::npos) << r.out;
	EXPECT_EQ(e2e::shell("bcftools view -H '" + dir.path("c.bcf") + "' | wc -l").out, "0\n");
	EXPECT_FALSE(e2e::file_exists(dir.path("c.bcf.csi")));
	in = e2e::make_vcf(dir, "empty_mixed.bcf", imputed_vcf("1", "-2", "S1", ""));
	// A mixed file fails with another message: -2 does not say which samples are haploid, and
	// there is no record to learn it from.
	r = run_sample({"--input", in, "--solve", "-O", dir.path("d.bcf")});
	EXPECT_NE(r.out.find("ERROR: \x1b[0mNo marker found in region\n"), std::string::npos) << r.out;

	// A damaged input would end early as if complete: cut short (no end-of-file
	// block) or unreadable in the middle.
	std::string many;
	for (int pos = 1; pos <= 6000; pos++) many += record("chr1", pos, "0/1:1");
	std::string cut = e2e::make_vcf(dir, "cut.vcf.gz", imputed_vcf("1", "2", "S1", many));
	// The BGZF end-of-file marker is an empty block of 28 bytes, so this cuts off exactly the
	// marker and leaves all records readable. The detour through a temporary file is needed
	// because the shell would empty the file before head could read it.
	e2e::shell("head -c -28 '" + cut + "' > '" + cut + ".tmp' && mv '" + cut + ".tmp' '" + cut + "'");
	std::string bad = e2e::make_vcf(dir, "bad.bcf", imputed_vcf("1", "2", "S1", many));
	// Overwrites 16 bytes at the middle of the file. bs=1 makes seek count in bytes, and
	// conv=notrunc keeps everything after them, including the end-of-file marker, so the fault
	// shows up only while reading records.
	e2e::shell("size=$(stat -c %s '" + bad + "'); printf 'XXXXXXXXXXXXXXXX' | dd of='" + bad +
			   "' bs=1 seek=$((size / 2)) conv=notrunc");
	for (auto c : std::vector<std::pair<std::string, std::string>>{
			 {cut, "File [" + cut + "] has no BGZF end-of-file marker: it may be truncated"},
			 {bad, "Failed to read the records of [" + bad + "]: "}}) {
		// Only the start of the message is compared for the second file, as the reason after the
		// colon is left open.
		r = run_sample({"--input", c.first, "--solve", "-O", dir.path("damaged.bcf")});
		EXPECT_EQ(r.exit_code, 1);
		EXPECT_NE(r.out.find("ERROR: \x1b[0m" + c.second), std::string::npos) << r.out;
	}

	// A plain VCF output cannot be indexed: a warning, not a failure.
	in = e2e::make_vcf(dir, "one.bcf", imputed_vcf("1", "2", "S1", record("chr1", 10, "0/0:0")));
	// The run also uses two threads, and the missing index must not change the exit code.
	r = run_sample({"--input", in, "--solve", "--thread", "2", "-O", dir.path("e.vcf")});
	EXPECT_EQ(r.exit_code, 0);
	EXPECT_NE(r.out.find("WARNING: \x1b[0mProblem building the index for the output file. Try to build it using "
						 "tabix/bcftools.\n"),
			  std::string::npos);
	EXPECT_NE(e2e::read_file(dir.path("e.vcf")).find("\tGT\t0|0\n"), std::string::npos);
}

TEST(SampleInput, OutputsNamingTheInputAreRefusedAndWriteFailuresNamed) {
	e2e::scratch_dir dir;
	std::string in = e2e::make_vcf(dir, "lig.bcf", imputed_vcf("1", "2", "S1", record("chr1", 10, "0/1:1")));
	// link.bcf reaches the input under another name. Writes to /dev/full fail for lack of space,
	// so full.bcf can be opened but not filled.
	ASSERT_EQ(e2e::shell("cd '" + dir.dir + "' && ln -s lig.bcf link.bcf && ln -s /dev/full full.bcf").exit_code, 0);
	struct tcase {
		std::vector<std::string> output;
		std::string message;
	};
	// The same file is given as the same path, through a symbolic link and with an extra ./ in it,
	// so comparing the path strings alone would not catch them all. The indexes count as well:
	// neither output may take the name of the input's index, nor the log that of the output's
	// index.
	std::vector<tcase> cases = {
		{{"-O", in}, "--output [" + in + "] is the same file as --input [" + in + "]"},
		{{"-O", dir.path("link.bcf")}, "--output [" + dir.path("link.bcf") + "] is the same file as --input ["},
		{{"-O", dir.path("o.bcf"), "--log", dir.path("./lig.bcf")},
		 "--log [" + dir.path("./lig.bcf") + "] is the same file as --input ["},
		{{"-O", in + ".csi"}, "--output [" + in + ".csi] is the same file as the index of --input [" + in + ".csi]"},
		{{"-O", dir.path("o.bcf"), "--log", dir.path("o.bcf")},
		 "--log [" + dir.path("o.bcf") + "] is the same file as --output [" + dir.path("o.bcf") +
			 "]: refused, the run would write two outputs into one file"},
		{{"-O", dir.path("o.bcf"), "--log", dir.path("o.bcf.csi")},
		 "--log [" + dir.path("o.bcf.csi") + "] is the same file as the index of --output ["},
		{{"-O", "/dev/stdout"}, "--output [/dev/stdout] is standard output: refused, the program prints its log on "
								"standard output"},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.message);
		std::vector<std::string> args{"--input", in, "--solve"};
		args.insert(args.end(), c.output.begin(), c.output.end());
		e2e::expect_refusal("VESTRIX_sample", args, c.message, {in, in + ".csi"});
	}
	// o.bcf was a valid output name in several cases where only the log was refused, so its
	// absence shows that the refusal comes before the output is created.
	EXPECT_FALSE(e2e::file_exists(dir.path("o.bcf")));
	// A full device: the file that cannot be written is named (records enough
	// to fill a compressed block before the end).
	std::string records;
	for (int p = 1; p <= 4000; p++) records += record("chr1", p, "0/1:1");
	std::string big = e2e::make_vcf(dir, "big.bcf", imputed_vcf("1", "2", "S1", records));
	// The error must name the path the user gave, full.bcf, and not the device behind the link.
	e2e::result r = run_sample({"--input", big, "--solve", "-O", dir.path("full.bcf")});
	EXPECT_EQ(r.exit_code, 1);
	EXPECT_NE(r.out.find("ERROR: \x1b[0mFailed to write the record output to file [" + dir.path("full.bcf") + "]"),
			  std::string::npos)
		<< r.out;
}
