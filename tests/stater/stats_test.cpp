/*
 * Feeds small hand-written VCF texts to VESTRIX_stats and checks its exit code, messages and
 * output tables. Each test works in its own scratch directory: it builds the inputs, writes a list
 * naming a region and a file per line, runs the program and reads back the .var.bed and .spl.txt
 * tables. Expected numbers are worked out by hand from the GP values, so a change to a formula or
 * to the rounding shows up as a text difference. The refusal tests also check that a rejected run
 * leaves no per-variant table behind.
 */
#include "e2e.h"

#include <gtest/gtest.h>

namespace {

// Samples are joined by tabs, and each record must end with a newline and have one column per
// sample. Only chr1 and chr2 are declared as contigs.
std::string imputed_vcf(const std::string& samples, const std::string& records) {
	return "##fileformat=VCFv4.2\n##contig=<ID=chr1>\n##contig=<ID=chr2>\n"
		   "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Unphased genotypes\">\n"
		   "##FORMAT=<ID=GP,Number=3,Type=Float,Description=\"Genotype posteriors\">\n"
		   "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\t" +
		   samples + "\n" + records;
}

// Fits headers with exactly two samples. GT stays 0/0 whatever the posteriors say, so a frequency
// taken from GT would be wrong: GP 0,0,1 for both samples must give AF 1. The position is a long
// long because one test needs a value beyond 32 bits.
std::string gp_record(const std::string& chr, long long pos, const std::string& id, const std::string& gp1,
					  const std::string& gp2) {
	return chr + "\t" + std::to_string(pos) + "\t" + id + "\tA\tC\t.\t.\t.\tGT:GP\t0/0:" + gp1 + "\t0/0:" + gp2 + "\n";
}

e2e::result run_stats(const std::vector<std::string>& args) { return e2e::run("VESTRIX_stats", args); }

}  // namespace

TEST(StatsOptions, ChecksAndEchoes) {
	e2e::scratch_dir dir;
	e2e::write_file(dir.path("list.txt"), "");
	// Plain text under a .gz name: the file exists and opens, so the failure comes from reading it
	// and has a different message from a missing file.
	e2e::write_file(dir.path("list.txt.gz"), "chr1 not gzip data\n");
	// A usable input, so that the last case gets past the reading stage and fails only when the
	// output is created in a directory that does not exist.
	std::string imputed = e2e::make_vcf(dir, "imp.bcf", imputed_vcf("S1\tS2", gp_record("chr1", 1, ".", "1,0,0", "1,0,0")));
	e2e::write_file(dir.path("good.txt"), "chr1 " + imputed + "\n");
	struct tcase {
		std::vector<std::string> args;
		std::string message;
	};
	std::vector<tcase> cases = {
		{{"-O", "x"}, "You must specify one input file using --input"},
		{{"-I", dir.path("list.txt")}, "You must specify a phased output file with --output"},
		{{"-I", dir.path("list.txt"), "-O", "x", "--seed=-1"}, "Random number generator needs a positive seed value"},
		{{"-I", dir.path("missing.txt"), "-O", dir.path("x")},
		 "Impossible to open input file [" + dir.path("missing.txt") + "]"},
		{{"-I", dir.path("list.txt.gz"), "-O", dir.path("x")},
		 "Impossible to read input file [" + dir.path("list.txt.gz") + "]"},
		{{"-I", dir.path("good.txt"), "-O", dir.path("no/x")},
		 "Impossible to create output file [" + dir.path("no/x") + ".var.bed]"},
	};
	// Each run exits with 1 after printing the banner, so the error is searched for anywhere in
	// the output.
	for (const auto& c : cases) {
		SCOPED_TRACE(c.message);
		e2e::result r = run_stats(c.args);
		EXPECT_EQ(r.exit_code, 1);
		EXPECT_NE(r.out.find("[VESTRIX] Compute QC metrics for VESTRIX imputed files\n"), std::string::npos);
		EXPECT_NE(r.out.find("ERROR: \x1b[0m" + c.message + "\n"), std::string::npos) << r.out;
	}
	e2e::result r = run_stats({"-I", dir.path("list.txt"), "-O", "x", "--thread", "2"});
	EXPECT_EQ(r.exit_code, 1);
	// Searching backwards from position 0 can only match at the start, which makes this a prefix
	// test: an unknown option is reported before the banner is printed.
	EXPECT_EQ(r.out.rfind("\n\x1b[31mERROR: \x1b[0mError parsing command line arguments: ", 0), 0u) << r.out;

	// An empty list is a mistake, not the statistics of nothing; the banner reaches the log.
	r = run_stats({"--input", dir.path("list.txt"), "--output", dir.path("empty"), "--log", dir.path("run.log")});
	EXPECT_EQ(r.exit_code, 1) << r.out;
	// No --seed is given, so the echoed value is the default.
	EXPECT_NE(r.out.find("\nFiles:\n  * Input file     : [" + dir.path("list.txt") + "]\n  * Output file    : [" +
						 dir.path("empty") + "]\n  * Output LOG    : [" + dir.path("run.log") +
						 "]\n\nParameters:\n  * Seed             : 15052011\n"),
			  std::string::npos)
		<< r.out;
	EXPECT_NE(r.out.find("ERROR: \x1b[0mNo VCF/BCF file listed in [" + dir.path("list.txt") + "]\n"), std::string::npos);
	// The refusal has to come before the tables are opened, or an empty one would be left behind.
	EXPECT_FALSE(e2e::file_exists(dir.path("empty.var.bed")));
	EXPECT_EQ(e2e::read_file(dir.path("run.log")).rfind("\n[VESTRIX] Compute QC metrics", 0), 0u);
}

TEST(Stats, PerVariantAndPerSampleTablesAcrossFiles) {
	e2e::scratch_dir dir;
	// Per record, by hand (samples S1, S2; d = GP1 + 2 GP2, AF = sum d / 4):
	// 100: d 1 and 2, AF 0.75, S_e 1.4 + 4 = 5.4, S_dd 5, info 1 - 0.4/(3 x 0.25) = 0.467, mean max (0.6+1)/2
	// 200: everyone 1,0,0: AF 0, info 1
	// 250: multiallelic, no row
	// 300: d 1 and 1, AF 0.5, S_e 4, S_dd 2, score 1 - 2/1 < 0 gives 0, mean max 0.5
	// 400: no GP: a row of zeros that adds nothing but the row
	// 500: everyone 0,0,1: AF 1, info 1, MAF 0
	std::string first = e2e::make_vcf(
		dir, "first.bcf",
		imputed_vcf("S1\tS2", gp_record("chr1", 100, "rsA", "0.2,0.6,0.2", "0,0,1") +
								  gp_record("chr1", 200, ".", "1,0,0", "1,0,0") +
								  "chr1\t250\t.\tA\tC,G\t.\t.\t.\tGT:GP\t0/0:1,0,0\t0/0:1,0,0\n"));
	// The second file is a compressed VCF where the first is a BCF, so one run covers both formats
	// and a change of chromosome.
	std::string second = e2e::make_vcf(
		dir, "second.vcf.gz",
		imputed_vcf("S1\tS2", gp_record("chr2", 300, "rsC", "0.5,0,0.5", "0.5,0,0.5") +
								  "chr2\t400\t.\tG\tT\t.\t.\t.\tGT\t0/0\t0/1\n" +
								  gp_record("chr2", 500, ".", "0,0,1", "0,0,1")));
	// Blank lines are skipped, a third token is ignored, CR dropped.
	e2e::write_file(dir.path("list.txt"), "chr1 " + first + " extra\r\n\n\r\n \t \nchr2:1-900\t" + second + "\r\n");

	e2e::result r = run_stats({"--input", dir.path("list.txt"), "--output", dir.path("qc")});
	ASSERT_EQ(r.exit_code, 0) << r.out;
	// Only the two lines with content count as files, not the blank ones between them.
	EXPECT_NE(r.out.find("  * 2 files detected\n"), std::string::npos);
	// The variant count is not the record count. Here three records give 2 because the
	// multiallelic one is skipped; in the second file three give 2 because the one without GP is
	// left out, though it still gets a row.
	EXPECT_NE(r.out.find("\nReading input file\n  * VCF/BCF file : [" + first + "] / Region: [chr1]\n"
						 "  * #variants = 2 / #samples = 2 ("),
			  std::string::npos);
	EXPECT_NE(r.out.find("  * VCF/BCF file : [" + second + "] / Region: [chr2:1-900]\n  * #variants = 2 / #samples = 2 ("),
			  std::string::npos);
	EXPECT_NE(r.out.find("\nWriting per-variant statistics in [" + dir.path("qc") + ".var.bed]\n"), std::string::npos);
	EXPECT_NE(r.out.find("\nWriting per-sample statistics in [" + dir.path("qc") + ".spl.txt]\n"), std::string::npos);

	// The columns are chromosome, 0-based start, end, ID, REF, ALT, AF, MAF, info score and mean
	// largest GP. The score is rounded to three decimals before being printed with five: 1 -
	// 0.4/0.75 = 0.46667 becomes 0.46700.
	EXPECT_EQ(e2e::read_file(dir.path("qc.var.bed")),
			  "chr1\t99\t100\trsA\tA\tC\t0.75000\t0.25000\t0.46700\t0.80000\n"
			  "chr1\t199\t200\t.\tA\tC\t0.00000\t0.00000\t1.00000\t1.00000\n"
			  "chr2\t299\t300\trsC\tA\tC\t0.50000\t0.50000\t0.00000\t0.50000\n"
			  "chr2\t399\t400\t.\tG\tT\t0.00000\t0.00000\t0.00000\t0.00000\n"
			  "chr2\t499\t500\t.\tA\tC\t1.00000\t0.00000\t1.00000\t1.00000\n");
	// Mean largest GP over all 5 rows: S1 (0.6+1+0.5+1)/5, S2 (1+1+0.5+1)/5.
	// MAF-weighted over usable records, W = 2 x (0.25 + 0.5) = 1.5:
	// S1 (2 x 0.6 x 0.25 + 2 x 0.5 x 0.5)/1.5, S2 (2 x 1 x 0.25 + 2 x 0.5 x 0.5)/1.5.
	EXPECT_EQ(e2e::read_file(dir.path("qc.spl.txt")), "S1\t0.62000\t0.53333\nS2\t0.70000\t0.66667\n");

	// A table that cannot be written (disk full) is not a success.
	for (std::string table : {"full.var.bed", "full.spl.txt"}) {
		SCOPED_TRACE(table);
		// On Linux, /dev/full accepts an open but fails writes with "No space left on device". The
		// rm drops the link of the previous round; otherwise the second round would fail again on
		// the variant table and never reach the sample table. The star stays outside the quotes so
		// that the shell expands it.
		ASSERT_EQ(e2e::shell("rm -f '" + dir.path("full") + "'.* && ln -s /dev/full '" + dir.path(table) + "'").exit_code, 0);
		r = run_stats({"--input", dir.path("list.txt"), "--output", dir.path("full")});
		EXPECT_EQ(r.exit_code, 1);
		EXPECT_NE(r.out.find("ERROR: \x1b[0mImpossible to write output file [" + dir.path(table) +
							 "] (No space left on device)\n"),
				  std::string::npos)
			<< r.out;
	}
}

TEST(Stats, RefusesUnindexedFilesAndOtherSamples) {
	e2e::scratch_dir dir;
	// The same records serve several files, so what differs between them is the sample names or
	// the index, not the data.
	std::string records = gp_record("chr1", 100, ".", "1,0,0", "0,1,0");
	std::string base = e2e::make_vcf(dir, "base.bcf", imputed_vcf("S1\tS2", records));
	std::string swapped = e2e::make_vcf(dir, "swapped.bcf", imputed_vcf("S2\tS1", records));
	std::string more = e2e::make_vcf(dir, "more.bcf",
									 imputed_vcf("S1\tS2\tS3", "chr1\t100\t.\tA\tC\t.\t.\t.\tGP\t1,0,0\t1,0,0\t1,0,0\n"));
	// The final false leaves the file without an index.
	std::string unindexed = e2e::make_vcf(dir, "unindexed.vcf.gz", imputed_vcf("S1\tS2", records), false);
	// The largest signed 32-bit value is 2147483647, so this position does not fit.
	std::string far = e2e::make_vcf(dir, "far.vcf.gz", imputed_vcf("S1\tS2", gp_record("chr1", 2200000000, ".", "1,0,0", "1,0,0")));
	// Cut where its end-of-file block starts, as an interrupted copy would leave it; the index stays.
	std::string cut = dir.path("cut.bcf");
	// A negative count makes head print all but the last 28 bytes, the length of the empty BGZF
	// block that marks the end of a file. The index is copied under the new name so that the run
	// does not stop at a missing index instead.
	ASSERT_EQ(e2e::shell("head -c -28 '" + base + "' > '" + cut + "' && cp '" + base + ".csi' '" + cut + ".csi'").exit_code,
			  0);
	struct tcase {
		std::string second, message;
	};
	std::vector<tcase> cases = {
		{swapped, "Samples are not ordered the same way between input files!"},
		{more, "Different number of samples between input files! [" + base + "] has 2, [" + more + "] has 3"},
		{unindexed, "Problem opening index file for [" + unindexed + "]"},
		{dir.path("missing.bcf"), "Problem opening index file for [" + dir.path("missing.bcf") + "]"},
		{cut, "File [" + cut + "] has no BGZF end-of-file marker: it may be truncated"},
		{far, "Position 2200000000 of [" + far + "] exceeds the 32-bit range"},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.message);
		// The good file comes first, so the second has a sample list to be compared with, and each
		// error arises after a valid file has been listed.
		e2e::write_file(dir.path("list.txt"), "chr1 " + base + "\nchr1 " + c.second + "\n");
		e2e::result r = run_stats({"-I", dir.path("list.txt"), "-O", dir.path("qc")});
		EXPECT_EQ(r.exit_code, 1);
		EXPECT_NE(r.out.find("ERROR: \x1b[0m" + c.message + "\n"), std::string::npos) << r.out;
		// One directory serves all the cases, so a table written by an earlier case would be
		// noticed here too.
		EXPECT_FALSE(e2e::file_exists(dir.path("qc.var.bed")));
	}
	// The program must report the missing index, not build one beside the user's file.
	EXPECT_FALSE(e2e::file_exists(unindexed + ".csi"));
}

// AF divides by the alleles present, not by two per sample. In the mixed file that is 2.3/3 =
// 0.76667; counting S1 as diploid would give 2.3/4 = 0.575.
TEST(Stats, HaploidSamplesCountTheirOneAllele) {
	e2e::scratch_dir dir;
	// Mixed file, S1 haploid (two GP values, the third a vector end), S2 diploid:
	// 100: d 0.8 and 1.5 over 3 alleles, AF 2.3/3; S_e 0.8 + 2.5, S_dd 0.64 + 2.25,
	//      info 1 - 0.41/(3 x AF x (1 - AF)) = 0.236, mean max (0.8 + 0.5)/2
	// 200: everyone REF: AF 0, info 1
	std::string mixed = e2e::make_vcf(dir, "mixed.bcf",
									  imputed_vcf("S1\tS2", "chr1\t100\t.\tA\tC\t.\t.\t.\tGT:GP\t0:0.2,0.8\t0/1:0,0.5,0.5\n"
															"chr1\t200\t.\tA\tC\t.\t.\t.\tGT:GP\t0:1,0\t0/0:1,0,0\n"));
	// Haploid file: d 0.8 and 0.6, AF 0.7, S_e 1.4, S_dd 1, info 1 - 0.4/0.42 = 0.048.
	std::string haploid = e2e::make_vcf(
		dir, "haploid.bcf", imputed_vcf("S1\tS2", "chr1\t100\t.\tA\tC\t.\t.\t.\tGT:GP\t1:0.2,0.8\t1:0.4,0.6\n"));
	// The var and spl members hold the complete expected text of each table, so an extra row or a
	// changed decimal fails the comparison.
	struct tcase {
		std::string file, var, spl;
	};
	std::vector<tcase> cases = {
		{mixed,
		 "chr1\t99\t100\t.\tA\tC\t0.76667\t0.23333\t0.23600\t0.65000\n"
		 "chr1\t199\t200\t.\tA\tC\t0.00000\t0.00000\t1.00000\t1.00000\n",
		 // W = 2 x 0.23333: the weighted means are the first record's largest GP.
		 "S1\t0.90000\t0.80000\nS2\t0.75000\t0.50000\n"},
		{haploid, "chr1\t99\t100\t.\tA\tC\t0.70000\t0.30000\t0.04800\t0.70000\n",
		 "S1\t0.80000\t0.80000\nS2\t0.60000\t0.60000\n"},
	};
	// Each file is listed alone. In the haploid one both samples have two GP values, so haploidy
	// must be recognized without a diploid sample in the same record.
	for (const auto& c : cases) {
		SCOPED_TRACE(c.file);
		e2e::write_file(dir.path("list.txt"), "chr1 " + c.file + "\n");
		e2e::result r = run_stats({"-I", dir.path("list.txt"), "-O", dir.path("qc")});
		ASSERT_EQ(r.exit_code, 0) << r.out;
		EXPECT_EQ(e2e::read_file(dir.path("qc.var.bed")), c.var);
		EXPECT_EQ(e2e::read_file(dir.path("qc.spl.txt")), c.spl);
	}
}

TEST(Stats, RefusesWhatCannotGiveStatistics) {
	e2e::scratch_dir dir;
	// Here the header itself lacks GP, so the file can be refused without looking at its records.
	std::string no_gp_header = e2e::make_vcf(
		dir, "noheader.bcf",
		"##fileformat=VCFv4.2\n##contig=<ID=chr1>\n##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotypes\">\n"
		"#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tS1\nchr1\t100\t.\tA\tC\t.\t.\t.\tGT\t0|1\n");
	// As the sampling program writes it: GP declared, no record carrying it.
	std::string no_gp_records =
		e2e::make_vcf(dir, "sampled.bcf", imputed_vcf("S1\tS2", "chr1\t100\t.\tA\tC\t.\t.\t.\tGT\t0|1\t1|1\n"));
	// The header line stops at INFO, giving a valid file with no FORMAT and no sample columns.
	std::string no_sample = e2e::make_vcf(
		dir, "nosample.bcf",
		"##fileformat=VCFv4.2\n##contig=<ID=chr1>\n##FORMAT=<ID=GP,Number=3,Type=Float,Description=\"GP\">\n"
		"#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\nchr1\t100\t.\tA\tC\t.\t.\t.\n");
	struct tcase {
		std::string list, message;
	};
	std::vector<tcase> cases = {
		{"\n" + no_gp_records + "\n",
		 "Line 2 of [" + dir.path("list.txt") + "] has no chromosome column: each line names a chromosome (column 1) "
												 "and a VCF/BCF file (column 2)"},
		{"chr1 " + no_gp_header + "\n", "File [" + no_gp_header + "] has no FORMAT/GP field: the statistics are computed"},
		{"chr1 " + no_gp_records + "\n", "No record of [" + no_gp_records + "] carries FORMAT/GP with 3 values per "
																			  "diploid sample and 2 per haploid one: "},
		{"chr1 " + no_sample + "\n", "File [" + no_sample + "] holds no sample\n"},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.message);
		e2e::write_file(dir.path("list.txt"), c.list);
		e2e::result r = run_stats({"-I", dir.path("list.txt"), "-O", dir.path("qc")});
		EXPECT_EQ(r.exit_code, 1);
		// No newline is added to the message, unlike in the other tables of cases, so an entry may
		// hold just the start of a long message. The last entry brings its own newline to match
		// the whole line.
		EXPECT_NE(r.out.find("ERROR: \x1b[0m" + c.message), std::string::npos) << r.out;
		EXPECT_FALSE(e2e::file_exists(dir.path("qc.var.bed")));
	}
}

TEST(Stats, OutputsNamingInputsAreRefused) {
	e2e::scratch_dir dir;
	std::string imputed = e2e::make_vcf(dir, "imp.bcf", imputed_vcf("S1\tS2", gp_record("chr1", 100, ".", "1,0,0", "0,1,0")));
	// The links are made inside the scratch directory, so their relative target resolves there.
	// Directory sub must exist for the path sub/../x.spl.txt to resolve in the last case.
	ASSERT_EQ(e2e::shell("cd '" + dir.dir + "' && ln imp.bcf qc.var.bed && ln -s imp.bcf other.spl.txt && mkdir sub")
				  .exit_code,
			  0);
	// The same file is listed twice under different spellings; the messages expected below name
	// its first line.
	e2e::write_file(dir.path("list.txt"), "chr1 " + imputed + "\nchr1 " + dir.path("./imp.bcf") + "\n");
	struct tcase {
		std::vector<std::string> args;
		std::string message;
	};
	// Names alone cannot reveal these clashes: hard links, symbolic links and paths through sub/..
	// have to be resolved to the file they reach. The index of a listed file counts as an input as
	// well.
	std::vector<tcase> cases = {
		// A hard link and a symbolic link to a listed file, among the outputs of the prefix.
		{{"-O", dir.path("qc")}, "--output [" + dir.path("qc.var.bed") + "] is the same file as --input list, line 1 ["},
		{{"-O", dir.path("other")}, "--output [" + dir.path("other.spl.txt") + "] is the same file as --input list, line 1 ["},
		{{"-O", dir.path("x"), "--log", dir.path("list.txt")}, "--log [" + dir.path("list.txt") + "] is the same file as --input ["},
		{{"-O", dir.path("x"), "--log", dir.path("imp.bcf")},
		 "--log [" + dir.path("imp.bcf") + "] is the same file as --input list, line 1 [" + imputed + "]"},
		{{"-O", dir.path("x"), "--log", imputed + ".csi"},
		 "--log [" + imputed + ".csi] is the same file as the index of --input list, line 1 [" + imputed + ".csi]"},
		{{"-O", dir.path("x"), "--log", dir.path("sub/../x.spl.txt")},
		 "--output [" + dir.path("x.spl.txt") + "] is the same file as --log [" + dir.path("sub/../x.spl.txt") +
			 "]: refused, the run would write two outputs into one file"},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.message);
		std::vector<std::string> args{"-I", dir.path("list.txt")};
		args.insert(args.end(), c.args.begin(), c.args.end());
		e2e::expect_refusal("VESTRIX_stats", args, c.message, {dir.path("list.txt"), imputed, imputed + ".csi"});
	}
	// Four of the cases use prefix x, and none of them may have got as far as writing a table.
	EXPECT_FALSE(e2e::file_exists(dir.path("x.var.bed")));
}
