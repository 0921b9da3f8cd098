/*
 * Checks how a list of record positions is cut into windows with overlapping buffered regions,
 * first by calling the chunker in process and then by running the built VESTRIX_chunk. Small
 * helpers produce VCF text and position lists; split_lines() hands a list to a chunker and returns
 * the rows it wrote. The ChunkerRun tests turn the text into indexed files, run the program on
 * them and check exit code, log and output file. An expected row holds six tab-separated fields:
 * index, chromosome, buffered region, window region, window length in bp and record count.
 */
#include "chunker.h"
#include "e2e.h"
#include "verbose.h"
#include "staged_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <random>
#include <sstream>

namespace {

// Both chromosomes used by the tests are declared because BCF refers to contigs through the
// header. There is no FORMAT or sample column, so a record ends at INFO, as record() writes it.
const std::string kHeader = "##fileformat=VCFv4.2\n##contig=<ID=chr1,length=100000000>\n"
							"##contig=<ID=chr2,length=100000000>\n"
							"#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n";

// Builds one site-only line with REF A. The default alt makes the site biallelic, while "C,G"
// makes it multiallelic, the kind of record the program is expected to leave out of its counts.
std::string record(const std::string& chr, int pos, const std::string& alt = "C") {
	return chr + "\t" + std::to_string(pos) + "\t.\tA\t" + alt + "\t.\t.\t.\n";
}

// Positions 10, 20, ..., 100 on chr1.
std::string ten_records() {
	// Ten records 10 bp apart give a span of 100 - 10 + 1 = 91 bp, the length expected wherever
	// the whole list stays in one window.
	std::string text = kHeader;
	for (int p = 10; p <= 100; p += 10) text += record("chr1", p);
	return text;
}

// Runs chunker::split() on the positions without a VCF and returns the lines it wrote. wc and ws
// are the minimal window size in records and in bp, bc and bs the same for the buffers.
std::vector<std::string> split_lines(const std::vector<int>& positions, int wc, int ws, int bc, int bs) {
	e2e::scratch_dir dir;
	chunker c;
	c.positions = positions;
	c.window_count = wc;
	c.window_size = ws;
	c.buffer_count = bc;
	c.buffer_size = bs;
	std::string chr = "chr1";
	int index = 0;
	// vrb is shared by the whole process, so its screen setting is saved here and put back after
	// the split; otherwise later tests would run silenced.
	bool screen = vrb.to_screen;
	vrb.to_screen = false;
	{
		// The inner scope ends the life of fd before publish_outputs() runs, and the file is read
		// only after both, so the lines compared are those of a finished output.
		output_file fd(dir.path("out.txt"));
		// The last two arguments are the first and last index of the range, both inclusive, hence
		// size - 1. The list must hold at least one position.
		c.split(fd, index, chr, 0, (int)positions.size() - 1);
	}
	publish_outputs();
	vrb.to_screen = screen;
	std::vector<std::string> out = e2e::lines(e2e::read_file(dir.path("out.txt")));
	// split() advances index once per window written, so starting from 0 it must end at the number
	// of lines.
	EXPECT_EQ(index, (int)out.size());
	return out;
}

// The same positions as ten_records(), as a plain list for the tests that bypass the VCF reader.
std::vector<int> tens() {
	std::vector<int> p;
	for (int x = 10; x <= 100; x += 10) p.push_back(x);
	return p;
}

}  // namespace

TEST(ChunkerSplit, WindowsAndBuffers) {
	struct tcase {
		std::string name;
		std::vector<int> positions;
		int wc, ws, bc, bs;
		std::vector<std::string> expected;
	};
	// With tens(), a window count of 3 and a buffer count of 1, the cut falls after 60: 10-60 is
	// 51 bp with 6 records, 70-100 is 31 bp with 4. The 4 records on the right are too few for two
	// windows of 3. A bp buffer of 25 stretches the first region to 90, since 80 is only 20 bp
	// past 60, and starts the second at 40, since 50 is only 20 bp before 70. INT_MAX cases check
	// that huge buffers stop at the list ends.
	std::vector<tcase> cases = {
		// A run of equal positions at the split point stays left; a window can
		// then hold one position only; the left buffer is one record longer.
		{"equal positions at the split point",
		 {10, 20, 30, 40, 50, 50, 50, 60, 70, 80},
		 3, 1, 1, 1,
		 {"0\tchr1\tchr1:10-50\tchr1:10-40\t31\t4", "1\tchr1\tchr1:30-60\tchr1:50-50\t1\t3",
		  "2\tchr1\tchr1:50-80\tchr1:60-80\t21\t3"}},
		// The run reaches the end of the range: the right part is empty.
		{"run reaching the range end", {10, 20, 30, 30, 30, 30}, 1, 1, 1, 1, {"0\tchr1\tchr1:10-30\tchr1:10-30\t21\t6"}},
		{"less than two windows in bp", tens(), 1, 50, 1, 1, {"0\tchr1\tchr1:10-100\tchr1:10-100\t91\t10"}},
		{"less than two windows in records", tens(), 6, 1, 1, 1, {"0\tchr1\tchr1:10-100\tchr1:10-100\t91\t10"}},
		{"single record", {500}, 1, 1, 1, 1, {"0\tchr1\tchr1:500-500\tchr1:500-500\t1\t1"}},
		{"buffers reach the list ends",
		 tens(),
		 3, 1, INT_MAX, 1,
		 {"0\tchr1\tchr1:10-100\tchr1:10-60\t51\t6", "1\tchr1\tchr1:10-100\tchr1:70-100\t31\t4"}},
		{"buffers widened to the bp size",
		 tens(),
		 3, 1, 1, 25,
		 {"0\tchr1\tchr1:10-90\tchr1:10-60\t51\t6", "1\tchr1\tchr1:40-100\tchr1:70-100\t31\t4"}},
		{"bp buffer larger than the list",
		 tens(),
		 3, 1, 1, INT_MAX,
		 {"0\tchr1\tchr1:10-100\tchr1:10-60\t51\t6", "1\tchr1\tchr1:10-100\tchr1:70-100\t31\t4"}},
		// Values the options let through unchecked.
		{"no minimal count: an empty right part is not split off",
		 {10, 20, 20, 30},
		 0, -1000, 1, 1,
		 {"0\tchr1\tchr1:10-30\tchr1:10-20\t11\t3", "1\tchr1\tchr1:20-30\tchr1:30-30\t1\t1"}},
		{"negative buffer count acts as 0",
		 tens(),
		 3, 1, -3, 1,
		 {"0\tchr1\tchr1:10-60\tchr1:10-60\t51\t6", "1\tchr1\tchr1:60-100\tchr1:70-100\t31\t4"}},
		{"negative sizes", tens(), 3, -7, 1, -5,
		 {"0\tchr1\tchr1:10-70\tchr1:10-60\t51\t6", "1\tchr1\tchr1:50-100\tchr1:70-100\t31\t4"}},
	};
	for (const auto& c : cases) {
		// Adds the case name to a failure, as the comparison below sits on one line shared by the
		// whole table.
		SCOPED_TRACE(c.name);
		EXPECT_EQ(split_lines(c.positions, c.wc, c.ws, c.bc, c.bs), c.expected);
	}
}

TEST(ChunkerRun, WorkedExample) {
	e2e::scratch_dir dir;
	// The same input as the tens() cases of ChunkerSplit, now read from an indexed BCF, so the two
	// expected rows can be worked out by hand: the first buffer adds the record at 70, the second
	// the records at 50 and 60.
	std::string vcf = e2e::make_vcf(dir, "in.bcf", ten_records());
	std::string out = dir.path("chunks.txt");
	e2e::result r = e2e::run("VESTRIX_chunk", {"--input", vcf, "--region", "chr1", "--output", out, "--window-count",
											   "3", "--window-size", "1", "--buffer-count", "1", "--buffer-size", "1"});
	ASSERT_EQ(r.exit_code, 0) << r.out;
	EXPECT_EQ(e2e::read_file(out), "0\tchr1\tchr1:10-70\tchr1:10-60\t51\t6\n"
								   "1\tchr1\tchr1:50-100\tchr1:70-100\t31\t4\n");
	std::string expected_tail = "\nReading input files\n"
								"  * Main      : [" + vcf + "]\n";
	EXPECT_NE(r.out.find(expected_tail), std::string::npos) << r.out;
	EXPECT_NE(r.out.find("  * #variants = 10 ("), std::string::npos);
	// Matched as one block, so the order of the log lines counts too. The internal window is the
	// full range before the cut, and its L=91bp / C=10 equals the sum of neither child's length,
	// because the gap between 60 and 70 belongs to no window.
	std::string splitting = "\nSplitting data into chunks and writting to [" + out + "]\n"
							"  * Internal window [chr1:10-100] / L=91bp / C=10\n"
							"  * Terminal window [0] -buffer:[chr1:10-60] / +buffer:[chr1:10-70] / L=51bp / C=6\n"
							"  * Terminal window [1] -buffer:[chr1:70-100] / +buffer:[chr1:50-100] / L=31bp / C=4\n"
							"  * #chunks = 2\n"
							"\nTotal running time = ";
	EXPECT_NE(r.out.find(splitting), std::string::npos) << r.out;
	// The seed and the thread count are not on the command line above, so these two lines show the
	// defaults.
	for (std::string echo : std::vector<std::string>{"  * Input VCF      : [" + vcf + "]", "  * Chromosome     : [chr1]",
							 "  * Output file    : [" + out + "]", "  * Seed             : 15052011",
							 "  * #Threads   : 1", "  * Min. Window size : 1bp / 3 variants",
							 "  * Min. Buffer size : 1bp / 1 variants"})
		EXPECT_NE(r.out.find(echo + "\n"), std::string::npos) << echo;

	// Same lines compressed, with decoding threads, over a range region and
	// with multiallelic records ignored.
	std::string with_multi = kHeader + record("chr1", 5, "C,G");
	// The multiallelic sites at 5 and 120 lie outside 10-100 and would move the ends of the range
	// if counted; the one at 35 would raise a record count. The region chr1:1-200 takes in all
	// three, so only the multiallelic filter can keep them out.
	for (int p = 10; p <= 100; p += 10) with_multi += record("chr1", p) + (p == 30 ? record("chr1", 35, "C,G") : "");
	with_multi += record("chr1", 120, "C,G");
	std::string vcf2 = e2e::make_vcf(dir, "multi.vcf.gz", with_multi);
	std::string gz = dir.path("chunks.txt.gz");
	r = e2e::run("VESTRIX_chunk", {"-I", vcf2, "--region", "chr1:1-200", "-O", gz, "--thread", "2",
								   "--window-count", "3", "--window-size", "1", "--buffer-count", "1",
								   "--buffer-size", "1"});
	ASSERT_EQ(r.exit_code, 0) << r.out;
	// Tests that the file really is a complete gzip stream; read_file() then decompresses it for
	// the comparison with the plain output.
	EXPECT_EQ(e2e::shell("gzip -t '" + gz + "'").exit_code, 0);
	EXPECT_EQ(e2e::read_file(gz), e2e::read_file(out));
}

TEST(ChunkerRun, Failures) {
	e2e::scratch_dir dir;
	// The only chr2 record is multiallelic, so chr2 exists in the file and in its index yet offers
	// no marker to split.
	std::string vcf = e2e::make_vcf(dir, "in.bcf", ten_records() + record("chr2", 5, "C,G"));
	std::string unindexed = e2e::make_vcf(dir, "noidx.vcf.gz", ten_records(), false);
	// Cut where its end-of-file block starts, as an interrupted copy would leave it; the index stays.
	std::string cut = dir.path("cut.bcf");
	// The last 28 bytes are the empty BGZF block that ends the file. The index is copied under the
	// new name so that loading it succeeds and the missing end block is what stops the run.
	ASSERT_EQ(e2e::shell("head -c -28 '" + vcf + "' > '" + cut + "' && cp '" + vcf + ".csi' '" + cut + ".csi'").exit_code, 0);
	std::string out = dir.path("chunks.txt");
	struct tcase {
		std::vector<std::string> args;
		std::string message;
	};
	std::vector<tcase> cases = {
		{{}, "You must specify one input file using --input"},
		{{"-I", vcf}, "You must specify a region to be split using --region (ideally a chromosome)"},
		{{"-I", vcf, "--region", "chr1"}, "You must specify a phased output file with --output"},
		{{"-I", vcf, "--region", "chr1", "-O", out, "--seed=-1"}, "Random number generator needs a positive seed value"},
		{{"-I", vcf, "--region", "chr1", "-O", out, "--thread", "0"}, "Number of threads is a strictly positive number."},
		{{"-I", vcf, "--region", "chr1", "-O", out, "--thread", "1025"}, "Number of threads cannot exceed 1024 (--thread 1025)"},
		{{"-I", dir.path("absent.bcf"), "--region", "chr1", "-O", out}, "Failed to open file: " + dir.path("absent.bcf")},
		{{"-I", unindexed, "--region", "chr1", "-O", out}, "Failed to load index of the file: " + unindexed},
		{{"-I", cut, "--region", "chr1", "-O", out}, "File [" + cut + "] has no BGZF end-of-file marker: it may be truncated"},
		{{"-I", vcf, "--region", "chr2", "-O", out},
		 "No markers in region: chr2. Check chromosome name and start/end positions."},
		{{"-I", vcf, "--region", "chr1:200-300", "-O", out},
		 "No markers in region: chr1:200-300. Check chromosome name and start/end positions."},
		{{"-I", vcf, "--region", "chr1:abc", "-O", out}, "Impossible to jump to region [chr1:abc] in [" + vcf + "]"},
		{{"-I", vcf, "--region", "", "-O", out}, "Impossible to jump to region [] in [" + vcf + "]"},
		{{"-I", vcf, "--region", ",", "-O", out}, "Impossible to jump to region [,] in [" + vcf + "]"},
		{{"-I", vcf, "--region", "chr1,chr2", "-O", dir.path("none/chunks.txt")},
		 "Impossible to create output file [" + dir.path("none/chunks.txt") + "]"},
		{{"-I", vcf, "--region", "chr1", "-O", "/dev/full"}, "Impossible to write output file [/dev/full]"},
	};
	for (const auto& c : cases) {
		std::ostringstream trace;
		// The cases carry no name, so the joined arguments identify the one that failed.
		for (const auto& a : c.args) trace << a << " ";
		SCOPED_TRACE(trace.str());
		e2e::result r = e2e::run("VESTRIX_chunk", c.args);
		EXPECT_EQ(r.exit_code, 1);
		// The raw output is searched here, with the colour reset code that sits between "ERROR: "
		// and the message. e2e::expect_refusal() strips such codes instead.
		EXPECT_NE(r.out.find("ERROR: \x1b[0m" + c.message), std::string::npos) << r.out;
		// The path is shared by the whole table, so a file left behind by one case would also fail
		// the cases after it.
		EXPECT_FALSE(e2e::file_exists(out));
	}

	e2e::result r = e2e::run("VESTRIX_chunk", {"--help"});
	EXPECT_EQ(r.exit_code, 0);
	EXPECT_NE(r.out.find("[VESTRIX] Split chromosomes into chunks"), std::string::npos);
	EXPECT_NE(r.out.find("--buffer-count arg (=100)"), std::string::npos);
}

TEST(ChunkerRun, WindowAndBufferValuesAreNotChecked) {
	e2e::scratch_dir dir;
	std::string vcf = e2e::make_vcf(dir, "in.bcf", ten_records());
	std::string out = dir.path("chunks.txt");
	// Negative values are attached with "=", so that they are not taken for options of their own.
	e2e::result r = e2e::run("VESTRIX_chunk", {"-I", vcf, "--region", "chr1", "-O", out, "--window-count", "0",
											   "--window-size", "0", "--buffer-count=-2", "--buffer-size=-5"});
	ASSERT_EQ(r.exit_code, 0) << r.out;
	EXPECT_NE(r.out.find("  * Min. Window size : 0bp / 0 variants\n  * Min. Buffer size : -5bp / -2 variants\n"),
			  std::string::npos)
		<< r.out;
	// Every record still lies in exactly one window, each window inside its buffered region.
	int total = 0;
	for (const std::string& row : e2e::lines(e2e::read_file(out))) {
		int a, z, s, e, length, count;
		// %*d reads the row index without storing it, and sscanf does not count it, so a full
		// match returns 6.
		ASSERT_EQ(sscanf(row.c_str(), "%*d\tchr1\tchr1:%d-%d\tchr1:%d-%d\t%d\t%d", &a, &z, &s, &e, &length, &count), 6)
			<< row;
		EXPECT_TRUE(a <= s && s <= e && e <= z) << row;
		total += count;
	}
	// The ten records are counted once each, so a total above 10 would mean overlapping windows
	// and one below 10 a lost record.
	EXPECT_EQ(total, 10);
}

TEST(ChunkerRun, SeveralContigsAreRefused) {
	e2e::scratch_dir dir;
	// Both contigs have usable biallelic records, so the refusal comes from the mix of contigs and
	// not from an empty region.
	std::string text = ten_records() + record("chr2", 5) + record("chr2", 15);
	std::string vcf = e2e::make_vcf(dir, "in.bcf", text);
	e2e::result r = e2e::run("VESTRIX_chunk", {"-I", vcf, "--region", "chr1,chr2", "-O", dir.path("c.txt")});
	EXPECT_EQ(r.exit_code, 1);
	EXPECT_NE(r.out.find("holds records of several contigs (chr1, chr2)"), std::string::npos) << r.out;
	EXPECT_FALSE(e2e::file_exists(dir.path("c.txt")));
}

// Every biallelic record of a generated chromosome falls in exactly one
// window, each buffered region contains its window, and the counts agree with
// what bcftools finds in the window regions.
TEST(ChunkerRun, GeneratedChromosomePartition) {
	e2e::scratch_dir dir;
	// The fixed seed makes the chromosome the same on each run, as the standard defines the output
	// of mt19937.
	std::mt19937 gen(7);
	std::string text = kHeader;
	std::vector<int> biallelic;
	int pos = 1000;
	for (int i = 0; i < 6000; i++) {
		// About one record in four repeats the previous position. A cut inside such a run would
		// put one position in two windows, which the owners check below would catch. Steps of at
		// most 300 bp keep 6000 records far below the contig length in kHeader.
		pos += (gen() % 4 == 0) ? 0 : 1 + gen() % 300;  // runs of shared positions
		bool multi = gen() % 20 == 0;
		text += record("chr1", pos, multi ? "C,G" : (i % 2 ? "C" : "T"));
		if (!multi) biallelic.push_back(pos);
	}
	std::string vcf = e2e::make_vcf(dir, "chr1.bcf", text);
	std::string out = dir.path("chunks.txt");
	e2e::result r = e2e::run("VESTRIX_chunk", {"-I", vcf, "--region", "chr1", "-O", out, "--window-count", "400",
											   "--window-size", "50000", "--buffer-count", "30", "--buffer-size",
											   "5000"});
	ASSERT_EQ(r.exit_code, 0) << r.out;

	std::vector<std::string> rows = e2e::lines(e2e::read_file(out));
	// The checks below need a chromosome cut several times; a single window would satisfy them
	// trivially.
	ASSERT_GT(rows.size(), 4u);
	EXPECT_NE(r.out.find("  * #chunks = " + std::to_string(rows.size()) + "\n"), std::string::npos);
	// One counter per biallelic record: the number of windows whose range holds its position.
	std::vector<int> owners(biallelic.size(), 0);
	long total = 0;
	for (size_t i = 0; i < rows.size(); i++) {
		std::vector<std::string> f;
		std::istringstream s(rows[i]);
		std::string tok;
		while (std::getline(s, tok, '\t')) f.push_back(tok);
		ASSERT_EQ(f.size(), 6u) << rows[i];
		EXPECT_EQ(f[0], std::to_string(i));
		int a, z, ws, we;
		ASSERT_EQ(sscanf(f[2].c_str(), "chr1:%d-%d", &a, &z), 2);
		ASSERT_EQ(sscanf(f[3].c_str(), "chr1:%d-%d", &ws, &we), 2);
		EXPECT_TRUE(a <= ws && we <= z) << rows[i];
		EXPECT_EQ(std::stoi(f[4]), we - ws + 1);
		int count = 0;
		// Counts from the generated positions, independently of the program: the bounds are
		// inclusive at both ends, as in the region text.
		for (size_t k = 0; k < biallelic.size(); k++)
			if (biallelic[k] >= ws && biallelic[k] <= we) owners[k]++, count++;
		EXPECT_EQ(std::to_string(count), f[5]) << rows[i];
		total += count;
		if (i % 3 == 0) {
			// -m2 -M2 keeps sites with exactly two alleles. REF is a single base, so a record
			// overlaps the region exactly when its position lies in it. Only every third row is
			// queried, which limits the number of processes started.
			e2e::result q = e2e::shell("bcftools view -H -m2 -M2 -r " + f[3] + " '" + vcf + "' | wc -l");
			EXPECT_EQ(std::stoi(q.out), count) << rows[i];
		}
	}
	EXPECT_EQ(total, (long)biallelic.size());
	// The total alone could hide a record missed by one window and another held by two; requiring
	// 1 everywhere rules out both.
	EXPECT_TRUE(std::all_of(owners.begin(), owners.end(), [](int o) { return o == 1; }));
}

TEST(ChunkerRun, OutputsNamingTheInputAreRefused) {
	e2e::scratch_dir dir;
	std::string vcf = e2e::make_vcf(dir, "in.bcf", ten_records());
	// The symbolic and the hard link are other names for the input, so comparing path text would
	// not recognise them.
	ASSERT_EQ(e2e::shell("cd '" + dir.dir + "' && ln -s in.bcf link.bcf && ln in.bcf hard.bcf").exit_code, 0);
	struct tcase {
		std::vector<std::string> output;
		std::string message;
	};
	// Some messages stop at an opening bracket because expect_refusal() looks for them as a
	// substring.
	std::vector<tcase> cases = {
		{{"-O", vcf}, "--output [" + vcf + "] is the same file as --input [" + vcf + "]"},
		{{"-O", dir.path("./in.bcf")}, "--output [" + dir.path("./in.bcf") + "] is the same file as --input ["},
		{{"-O", dir.path("link.bcf")}, "--output [" + dir.path("link.bcf") + "] is the same file as --input ["},
		{{"-O", dir.path("x.txt"), "--log", dir.path("hard.bcf")},
		 "--log [" + dir.path("hard.bcf") + "] is the same file as --input ["},
		{{"-O", vcf + ".csi"}, "--output [" + vcf + ".csi] is the same file as the index of --input [" + vcf + ".csi]"},
		{{"-O", dir.path("x.txt"), "--log", dir.path("sub/../x.txt")},
		 "--log [" + dir.path("sub/../x.txt") + "] is the same file as --output [" + dir.path("x.txt") +
			 "]: refused, the run would write two outputs into one file"},
		{{"-O", "/dev/stdout"}, "--output [/dev/stdout] is standard output: refused, the program prints its log on "
								"standard output"},
	};
	// The folder must exist, as the system resolves "sub/../x.txt" by walking through sub.
	ASSERT_EQ(e2e::shell("mkdir '" + dir.path("sub") + "'").exit_code, 0);
	for (const auto& c : cases) {
		SCOPED_TRACE(c.message);
		std::vector<std::string> args{"-I", vcf, "--region", "chr1"};
		args.insert(args.end(), c.output.begin(), c.output.end());
		// The input and its index are compared before and after the run, so a refusal that comes
		// after a write to either would still fail.
		e2e::expect_refusal("VESTRIX_chunk", args, c.message, {vcf, vcf + ".csi"});
	}
	EXPECT_FALSE(e2e::file_exists(dir.path("x.txt")));
}
