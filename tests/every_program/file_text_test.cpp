// A message that quotes a line or value of a file, or a name the user gave,
// shows it escaped (\x1b), a file's text cut short: none of its bytes reaches
// the terminal or the log as a control sequence, whatever the program.
#include "e2e.h"

#include <gtest/gtest.h>

namespace {

using e2e::has;

// The bytes of a screen or a log that a terminal would act on: controls but
// the line break, DEL, C1 controls and bytes of no UTF-8 character. The
// colours of the message writer and the carriage return that ends a progress
// line are its own.
std::string raw_controls(std::string text) {
	for (std::string own : {"\x1b[31mERROR: \x1b[0m", "\x1b[33mWARNING: \x1b[0m", "%]\r", " ...\r"})
		for (size_t at; (at = text.find(own)) != std::string::npos;) text.erase(at, own.size());
	std::string found;
	for (size_t i = 0; i < text.size(); i++) {
		const unsigned char c = (unsigned char)text[i];
		if (c < 0x80) {
			if ((c < 0x20 && c != '\n') || c == 0x7f) found += (char)c;
			continue;
		}
		size_t n = c >= 0xf0 && c <= 0xf4 ? 4 : c >= 0xe0 ? 3 : c >= 0xc2 && c <= 0xdf ? 2 : 0;
		bool whole = n > 0 && i + n <= text.size();
		for (size_t k = 1; whole && k < n; k++) whole = ((unsigned char)text[i + k] & 0xc0) == 0x80;
		// U+0080 to U+009F, the C1 controls, are C2 80 to C2 9F.
		if (!whole || (c == 0xc2 && (unsigned char)text[i + 1] < 0xa0)) found += (char)c;
		else i += n - 1;
	}
	return found;
}

// The line that follows mark, from the last mark on.
std::string line_after(const std::string& text, const std::string& mark) {
	const size_t at = text.rfind(mark);
	if (at == std::string::npos) return "";
	const size_t begin = at + mark.size();
	return text.substr(begin, text.find('\n', begin) - begin);
}

// Progress lines end with a carriage return.
size_t longest_line(const std::string& text) {
	size_t longest = 0, start = 0;
	for (size_t end; (end = text.find_first_of("\r\n", start)) != std::string::npos; start = end + 1)
		longest = std::max(longest, end - start);
	return std::max(longest, text.size() - start);
}

}  // namespace

TEST(FileText, QuotedEscapedAndCutByEveryProgram) {
	e2e::scratch_dir dir;
	const std::string calls =
		e2e::make_vcf(dir, "calls.bcf",
					  "##fileformat=VCFv4.2\n##contig=<ID=chr1>\n"
					  "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">\n"
					  "##FORMAT=<ID=PL,Number=G,Type=Integer,Description=\"Likelihoods\">\n"
					  "##FORMAT=<ID=DP,Number=1,Type=Integer,Description=\"Depth\">\n"
					  "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tS1\tS2\n"
					  "chr1\t100\t.\tA\tC\t.\t.\t.\tGT:PL:DP\t0/1:30,0,30:20\t0/0:0,30,60:20\n"
					  "chr1\t200\t.\tA\tC\t.\t.\t.\tGT:PL:DP\t0/1:30,0,30:20\t0/0:0,30,60:20\n");
	const std::string phased = e2e::make_vcf(dir, "phased.bcf",
											 "##fileformat=VCFv4.2\n##NMAIN=2\n##FPLOIDY=2\x1b[2J\n"
											 "##contig=<ID=chr1>\n#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n");
	e2e::simulated sim = e2e::simulate(dir, "--reference-samples 10 --target-samples 2 --sites 100 --length 100000");
	ASSERT_EQ(sim.exit_code, 0) << sim.out;
	auto file = [&](const std::string& name, const std::string& text) {
		e2e::write_file(dir.path(name), text);
		return dir.path(name);
	};
	const std::vector<std::string> phase = {"-I", sim.target, "-R", sim.reference, "--input-region", "chr20:1-100000",
											"--output-region", "chr20:1-100000", "-O", dir.path("phased_out.bcf")};
	auto with = [](std::vector<std::string> args, const std::vector<std::string>& more) {
		args.insert(args.end(), more.begin(), more.end());
		return args;
	};
	// calls.bcf, BGZF-compressed, begins with these bytes.
	const std::string bgzf = "\\x1f\\x8b\\x08\\x04\\x00\\x00\\x00\\x00\\x00\\xff\\x06\\x00BC\\x02\\x00";
	struct tcase {
		std::string program;
		std::vector<std::string> args;
		std::string message;  // a part of the ERROR line
	};
	const std::vector<tcase> cases = {
		// Binary files given where a text file is expected.
		{"VESTRIX_snparray",
		 {"--input", calls, "--sites", calls, "--region", "chr1", "--output", dir.path("array.vcf"), "--minPROB", "0.9",
		  "--minDP", "1", "--minMIS", "0.5"},
		 "No site of [" + calls + "] matches a biallelic record of [" + calls +
			 "] in region [chr1]: sites name contigs that the input does not hold ("},
		{"VESTRIX_ligate", {"--input", calls, "-O", dir.path("ligated.bcf")}, "Failed to open file: " + bgzf},
		{"VESTRIX_phase", with(phase, {"--samples-file", calls}), "Sample [" + bgzf},
		// Control bytes in text files.
		{"VESTRIX_phase", with(phase, {"--samples-file", file("ploidy.txt", "S1 \x1b[2J\n")}),
		 "has ploidy [\\x1b[2J]"},
		{"VESTRIX_phase", with(phase, {"--map", file("map.txt", "pos chr cM\n100 chr20 nan\x1b[2J\n")}),
		 "genetic position [nan\\x1b[2J] is not a finite number in genetic map file [" + dir.path("map.txt") + "]"},
		{"VESTRIX_ligate", {"--input", file("chunks.txt", "\x1b[31mred.bcf\n"), "-O", dir.path("ligated.bcf")},
		 "Failed to open file: \\x1b[31mred.bcf (No such file or directory)"},
		{"VESTRIX_concordance",
		 {"--input", file("sets.txt", "chr1:1-\x1b[2J5 a.bcf b.bcf c.bcf\n"), "--output", dir.path("acc"), "--minPROB",
		  "0.9", "--minDP", "0", "--bins", "0", "0.5"},
		 "Region [chr1:1-\\x1b[2J5] on line 1 of [" + dir.path("sets.txt") +
			 "]: position [\\x1b[2J5] is not a whole number"},
		{"VESTRIX_stats", {"--input", file("stats.txt", "chr1 \x1b[31mred.bcf\n"), "--output", dir.path("qc")},
		 "Problem opening index file for [\\x1b[31mred.bcf]"},
		{"VESTRIX_sample", {"--input", phased, "--solve", "-O", dir.path("pairs.bcf")},
		 "FPLOIDY out of bounds : 2\\x1b[2J, in line [##FPLOIDY=2\\x1b[2J] of the header of [" + phased + "]"},
		// Text the user gave.
		{"VESTRIX_chunk", {"-I", calls, "--region", "chr1:\x1b[2J", "-O", dir.path("chunks.out")},
		 "Impossible to jump to region [chr1:\\x1b[2J] in [" + calls + "]: position [\\x1b[2J] is not a whole number"},
		{"VESTRIX_sample", {"--input", dir.path("none\x1b[2J.bcf"), "--solve", "-O", dir.path("pairs.bcf")},
		 "Failed to open file: " + dir.path("none\\x1b[2J.bcf")},
	};
	for (size_t i = 0; i < cases.size(); i++) {
		const tcase& c = cases[i];
		SCOPED_TRACE(c.program + ": " + c.message);
		const std::string log = dir.path("run" + std::to_string(i) + ".log");
		e2e::result r = e2e::run(c.program, with(c.args, {"--log", log}));
		EXPECT_EQ(r.exit_code, 1);
		EXPECT_TRUE(has(line_after(r.out, "\n\x1b[31mERROR: \x1b[0m"), c.message)) << r.out;
		EXPECT_TRUE(has(line_after(e2e::read_file(log), "\nERROR: "), c.message)) << e2e::read_file(log);
		EXPECT_EQ(raw_controls(r.out), "") << r.out;
		EXPECT_EQ(raw_controls(e2e::read_file(log)), "");
		EXPECT_LT(longest_line(r.out), 800u) << r.out;
	}
}
