/*
 * Runs the real VESTRIX_ligate on small chunk files and checks its exit code, console text and
 * written records. ligate() turns chunk_file values into BCF files, lists them in a chosen order
 * and starts the program; expected() spells the lines that bcftools must then print for the
 * output. HS holds two bits per main iteration, one for each haplotype: 1 and 2 are the two phases
 * of a heterozygote, while 0 and 3 read the same either way, so a swap shows only on 1 and 2.
 * Error cases look for a piece of the message after ERROR.
 */
#include "chunk_fixture.h"
#include "e2e.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

// One line per record: position, BUF, then GT:HS for each sample. expected() writes the same
// shape, so the two have to change together.
const std::string QUERY = "%POS\t%INFO/BUF[\t%GT:%HS]\n";

// Writes the chunks as c<i>.bcf, lists them in the given order and ligates.
e2e::result ligate(const e2e::scratch_dir& dir, const std::vector<chunk_file>& chunks, const std::vector<int>& order,
				   const std::string& output, const std::vector<std::string>& extra = {}) {
	std::string list;
	// Files are numbered by their place in chunks, not by order, so a case can shuffle the list
	// while c0.bcf stays the same chunk.
	for (size_t i = 0; i < chunks.size(); i++) e2e::make_vcf(dir, "c" + std::to_string(i) + ".bcf", chunks[i].vcf_text());
	for (int i : order) list += dir.path("c" + std::to_string(i) + ".bcf") + "\n";
	e2e::write_file(dir.path("list.txt"), list);
	std::vector<std::string> args{"--input", dir.path("list.txt"), "--output", dir.path(output)};
	args.insert(args.end(), extra.begin(), extra.end());
	return e2e::run("VESTRIX_ligate", args);
}

// Expected query lines: positions from..to with one GT:HS text per sample.
struct span {
	int from, to;
	std::vector<std::string> values;
};
std::string expected(const std::vector<span>& spans) {
	std::string t;
	for (const auto& s : spans)
		for (int p = s.from; p <= s.to; p++) {
			// The dot is what bcftools prints for an absent INFO field, so a comparison with QUERY
			// also checks that BUF is gone from the output.
			t += std::to_string(p) + "\t.";
			for (const auto& v : s.values) t += "\t" + v;
			t += "\n";
		}
	return t;
}

using e2e::has;

// The junction of two chunks, one diploid sample and one main iteration: the
// earlier window ends with HS 2, 1, 2 where the later leading buffer has 1, 2, 1.
std::vector<chunk_file> worked_example() {
	chunk_file a, b;
	a.samples = b.samples = {"S1"};
	a.nmain = b.nmain = "1";
	a.add(1, 1, "0", {"1"}).add(2, 2, "0", {"3"}).add(3, 3, "0", {"2"}).add(4, 4, "0", {"1"}).add(5, 5, "0", {"2"});
	// Positions 6 to 8 are trailing buffer, all HS 3, and belong to the later chunk: a 3 at
	// position 6 of the output would mean that the wrong file was copied.
	a.add(6, 8, "1", {"3"});
	b.add(3, 3, "1", {"1"}).add(4, 4, "1", {"2"}).add(5, 5, "1", {"1"});
	// The later window holds each HS value once (1, 2, 0, 3), so the output shows what a swap does
	// to every one of them.
	b.add(6, 6, "0", {"1"}).add(7, 7, "0", {"2"}).add(8, 8, "0", {"0"}).add(9, 9, "0", {"3"});
	return {a, b};
}

}  // namespace

TEST(Ligate, WorkedJunctionSwapsTheLaterChunk) {
	e2e::scratch_dir dir;
	e2e::result r = ligate(dir, worked_example(), {0, 1}, "out.bcf", {"--log", dir.path("run.log")});
	ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
	std::string out = e2e::strip_ansi(r.out);
	EXPECT_TRUE(has(out, "\nChunk 1 from position [1]\n")) << out;
	// The file of chunk 2 starts at position 3, but the position printed is the first of its own
	// window: 3 to 5 are buffer there and are written from chunk 1.
	EXPECT_TRUE(has(out, "\nChunk 2 from position [6]\n  * #switches=1\n")) << out;
	// The files hold 8 and 7 records; 5 are written from the first window and 4 from the second.
	EXPECT_TRUE(has(out, "\nWriting completed [L=9] (")) << out;
	EXPECT_TRUE(has(out, "\nCreating index\nIndex successfully created\n")) << out;
	EXPECT_TRUE(has(out, "  * #samples = 1 [0 haploids/ 1 diploid]\n")) << out;
	EXPECT_TRUE(has(out, "  * #main_iterations = 1\n")) << out;
	// HS 1 and 2 of the later window swap, 0 and 3 stay; GT is never switched.
	std::string want = expected({{1, 1, {"0/1:1"}}, {2, 2, {"0/1:3"}}, {3, 3, {"0/1:2"}}, {4, 4, {"0/1:1"}},
								 {5, 5, {"0/1:2"}}, {6, 6, {"0/1:2"}}, {7, 7, {"0/1:1"}}, {8, 8, {"0/1:0"}},
								 {9, 9, {"0/1:3"}}});
	EXPECT_EQ(e2e::bcftools_query(dir.path("out.bcf"), QUERY), want);
	EXPECT_TRUE(e2e::file_exists(dir.path("out.bcf.csi")));
	// The header is the first chunk's, BUF declaration and run lines included.
	std::string header = e2e::shell("bcftools view -h '" + dir.path("out.bcf") + "'").out;
	for (std::string line : {"##INFO=<ID=BUF,", "##FORMAT=<ID=HS,", "\n##NMAIN=1\n", "\n##FPLOIDY=2\n"})
		EXPECT_TRUE(has(header, line)) << line;
	// The banner is printed before the log opens; the plain index line reaches it.
	std::string log = e2e::read_file(dir.path("run.log"));
	EXPECT_FALSE(has(log, "[VESTRIX]"));
	EXPECT_TRUE(has(log, "\nCreating index\nIndex successfully created\n")) << log;

	// Listing the chunks the other way round writes the same records.
	e2e::scratch_dir dir2;
	// The later chunk is listed first and still has to come out as chunk 2: the numbering follows
	// the positions, not the list.
	r = ligate(dir2, worked_example(), {1, 0}, "out.vcf.gz");
	ASSERT_EQ(r.exit_code, 0) << r.out;
	EXPECT_TRUE(has(e2e::strip_ansi(r.out), "\nChunk 2 from position [6]\n  * #switches=1\n"));
	EXPECT_EQ(e2e::bcftools_query(dir2.path("out.vcf.gz"), QUERY), want);
	EXPECT_TRUE(e2e::file_exists(dir2.path("out.vcf.gz.csi")));
	// This decompresses the whole file, so a damaged block fails here by itself.
	EXPECT_EQ(e2e::shell("bgzip -t '" + dir2.path("out.vcf.gz") + "'").exit_code, 0);
}

TEST(Ligate, ThreeChunksCarryTheFlagsFromJunctionToJunction) {
	// Two diploid samples, two main iterations (HS bits 0-1 and 2-3).
	// Junction 1 (from 4-6): S1 iteration 0 disagrees at two of three sites ->
	// set; S2 ties -> clear.
	// Junction 2 (from 10-12): S1 iteration 0 now agrees with the written
	// haplotypes -> cleared; S2 iteration 0 disagrees -> set.
	chunk_file c0, c1, c2;
	// HS 5 is binary 0101: 1 in iteration 0 and 1 in iteration 1. HS 6 is 0110: 2 in iteration 0
	// and 1 in iteration 1. HS 3 is 0011, ALT on both haplotypes in iteration 0, which matches
	// equally well swapped or not and so gives the tie of S2.
	c0.add(1, 6, "0", {"5", "3"}).add(7, 9, "1", {"5", "3"});
	c1.add(4, 4, "1", {"5", "3"}).add(5, 6, "1", {"6", "3"}).add(7, 12, "0", {"6", "1"}).add(13, 15, "1", {"6", "1"});
	// The comparison is with the values as written, not with those in c1: at 10 to 12 c1 holds 6
	// for S1, but 5 went out after the first swap, and that agrees with the 5 here. Comparing with
	// the raw 6 would set the flag wrongly.
	c2.add(10, 12, "1", {"5", "2"}).add(13, 15, "0", {"6", "2"}).add(16, 16, "0", {"6", "3"});
	// From 7 to 12 the 6 of S1 goes out as 5: iteration 0 turns from 2 to 1 and iteration 1 keeps
	// its 1. From 13 on its flag is clear and 6 stays 6, while the 2 of S2 becomes 1. At 16 the 3
	// of S2 swaps into itself.
	std::string want = expected({{1, 6, {"0/1:5", "0/1:3"}},
								 {7, 12, {"0/1:5", "0/1:1"}},
								 {13, 15, {"0/1:6", "0/1:1"}},
								 {16, 16, {"0/1:6", "0/1:3"}}});
	struct tcase {
		std::vector<int> order;
		std::vector<std::string> extra;
	};
	// Sorted, reversed and rotated lists must give the same records; the reversed one also runs
	// with three threads, which must not change the result.
	for (const auto& c : std::vector<tcase>{{{0, 1, 2}, {}}, {{2, 1, 0}, {"--thread", "3"}}, {{1, 2, 0}, {}}}) {
		SCOPED_TRACE(::testing::PrintToString(c.order));
		e2e::scratch_dir dir;
		e2e::result r = ligate(dir, {c0, c1, c2}, c.order, "out.bcf", c.extra);
		ASSERT_EQ(r.exit_code, 0) << r.out;
		std::string out = e2e::strip_ansi(r.out);
		EXPECT_TRUE(has(out, "\nChunk 1 from position [1]\n")) << out;
		EXPECT_TRUE(has(out, "\nChunk 2 from position [7]\n  * #switches=1\n")) << out;
		// After this junction only the flag of S2 is set, so the count of 2 is one of changes: S1
		// cleared and S2 set.
		EXPECT_TRUE(has(out, "\nChunk 3 from position [13]\n  * #switches=2\n")) << out;
		// The windows give 6, 6 and 4 records.
		EXPECT_TRUE(has(out, "\nWriting completed [L=16] (")) << out;
		EXPECT_EQ(e2e::bcftools_query(dir.path("out.bcf"), QUERY), want);
	}
}

TEST(Ligate, SingleChunkIsCopiedWithoutBufferFlags) {
	// An unindexed input gets its index built, quietly and in a temporary
	// folder of the run, not beside the user's file; a plain VCF output cannot
	// be indexed, which only warns.
	e2e::scratch_dir dir;
	chunk_file c;
	// Sites 1, 2 and 6 are flagged as buffer, but no other chunk holds them, so they must still be
	// written.
	c.add(1, 2, "1", {"1", "2"}).add(3, 5, "0", {"2", "3"}).add(6, 6, "1", {"1", "0"});
	std::string input = e2e::make_vcf(dir, "c.vcf.gz", c.vcf_text(), false);
	e2e::write_file(dir.path("list.txt"), input);  // last line without a line end
	ASSERT_EQ(e2e::shell("mkdir '" + dir.path("tmp") + "'").exit_code, 0);
	// The run goes through the shell so that TMPDIR applies to this process alone; a folder used
	// for nothing else lets ls show whatever is left behind.
	e2e::result r = e2e::shell("TMPDIR='" + dir.path("tmp") + "' '" + e2e::program_path("VESTRIX_ligate") +
							   "' --input '" + dir.path("list.txt") + "' -O '" + dir.path("out.vcf") + "'");
	ASSERT_EQ(r.exit_code, 0) << r.out;
	std::string out = e2e::strip_ansi(r.out);
	EXPECT_TRUE(has(out, "  * #files = 1\n"));
	EXPECT_TRUE(has(out, "  * Index file for [" + input + "] has been successfully created.\n\n")) << out;
	EXPECT_FALSE(e2e::file_exists(input + ".csi"));
	EXPECT_FALSE(has(r.err, "idx_find_and_load")) << r.err;
	EXPECT_EQ(e2e::shell("ls -A '" + dir.path("tmp") + "'").out, "");
	// A run that fails after building it leaves nothing behind either.
	r = e2e::shell("TMPDIR='" + dir.path("tmp") + "' '" + e2e::program_path("VESTRIX_ligate") + "' --input '" +
				   dir.path("list.txt") + "' -O '" + dir.path("none/out.bcf") + "'");
	EXPECT_EQ(r.exit_code, 1);
	EXPECT_TRUE(has(r.out, "Impossible to create output file [")) << r.out;
	EXPECT_EQ(e2e::shell("ls -A '" + dir.path("tmp") + "'").out, "");
	// From here on out is still the text of the first run, although r now holds the second one.
	EXPECT_TRUE(has(out, "\nChunk 1 from position [1]\n")) << out;
	EXPECT_FALSE(has(out, "Chunk 2")) << out;
	EXPECT_FALSE(has(out, "#switches")) << out;
	EXPECT_TRUE(has(out, "WARNING: Problem building the index for the output file. Try to build it using "
						 "tabix/bcftools.\n"))
		<< out;
	EXPECT_TRUE(has(out, "\nFinalization:\n  * Total running time = ")) << out;
	// Everything but BUF passes unchanged.
	std::string strip = " | bcftools annotate -x INFO/BUF | grep -v '^##'";
	// BUF is removed on both sides and the ## lines are dropped, so the column line and the
	// records are what is compared.
	EXPECT_EQ(e2e::shell("bcftools view --no-version '" + dir.path("out.vcf") + "'" + strip).out,
			  e2e::shell("bcftools view --no-version '" + input + "'" + strip).out);
	// The format has no line end, so six records without BUF give six dots in a row.
	EXPECT_EQ(e2e::bcftools_query(dir.path("out.vcf"), "%INFO/BUF"), "......");
}

TEST(Ligate, HaploidSamplesKeepTheirHaplotypes) {
	// The later chunk disagrees with the earlier one everywhere: only the
	// diploid sample of the mixed set is swapped.
	auto make = [](const std::string& fploidy, std::vector<int> ploidy) {
		chunk_file a, b;
		a.fploidy = b.fploidy = fploidy;
		a.ploidy = b.ploidy = ploidy;
		// At the shared sites 3 and 4 both samples have 1 here and 2 in the later chunk, a full
		// disagreement. The later window then holds 1 for S1 and 2 for S2, so a swap shows in
		// either sample: S1 would print 2, S2 would print 1.
		a.add(1, 4, "0", {"1", "1"}).add(5, 6, "1", {"1", "2"});
		b.add(3, 4, "1", {"2", "2"}).add(5, 7, "0", {"1", "2"});
		return std::vector<chunk_file>{a, b};
	};
	struct tcase {
		std::string fploidy;
		std::vector<int> ploidy;
		std::string samples, switches, s2_later;
	};
	// With FPLOIDY 1 both samples are haploid, so S2 keeps its 2 and no switch is counted. With -2
	// only S2 is diploid: its 2 turns into 1, which is the one switch.
	std::vector<tcase> cases = {
		{"1", {1, 1}, "#samples = 2 [2 haploids/ 0 diploids]", "#switches=0", "1:2"},
		{"-2", {1, 2}, "#samples = 2 [1 haploid/ 1 diploid]", "#switches=1", "0/1:1"},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.fploidy);
		e2e::scratch_dir dir;
		e2e::result r = ligate(dir, make(c.fploidy, c.ploidy), {0, 1}, "out.bcf");
		ASSERT_EQ(r.exit_code, 0) << r.out;
		std::string out = e2e::strip_ansi(r.out);
		EXPECT_TRUE(has(out, c.samples)) << out;
		EXPECT_TRUE(has(out, "\nChunk 2 from position [5]\n  * " + c.switches + "\n")) << out;
		// S1 is haploid in both cases, S2 only in the first, so the GT text of S2 depends on the
		// case.
		std::string gt2 = c.fploidy == "1" ? "1" : "0/1";
		EXPECT_EQ(e2e::bcftools_query(dir.path("out.bcf"), QUERY),
				  expected({{1, 4, {"1:1", gt2 + ":1"}}, {5, 7, {"1:1", c.s2_later}}}));
	}
}

TEST(Ligate, MissingPloidyLineMeansDiploidWithAWarningPerFile) {
	e2e::scratch_dir dir;
	std::vector<chunk_file> chunks = worked_example();
	// An empty text drops the header line, and with it the INFO score that the fixture writes for
	// FPLOIDY 2 only.
	chunks[0].fploidy = chunks[1].fploidy = "";
	e2e::result r = ligate(dir, chunks, {0, 1}, "out.bcf");
	ASSERT_EQ(r.exit_code, 0) << r.out;
	std::string out = e2e::strip_ansi(r.out);
	for (std::string name : {"c0.bcf", "c1.bcf"})
		EXPECT_TRUE(has(out, "WARNING: Cannot retrieve FPLOIDY flag in VCF header [" + dir.path(name) +
								 "], used a version of VESTRIX < 1.1.0? Assuming diploid genotypes only [FPLOIDY=2].\n"))
			<< out;
	EXPECT_TRUE(has(out, "  * FPLOIDY = 2 [Only diploid samples in the region]\n")) << out;
	// The swap still happens, so the assumed ploidy reaches the junction and not just the log.
	EXPECT_TRUE(has(out, "\nChunk 2 from position [6]\n  * #switches=1\n")) << out;
}

TEST(Ligate, BadChunkSetsStopWithAMessage) {
	struct tcase {
		std::string name;
		std::vector<chunk_file> chunks;
		std::string message;
	};
	std::vector<tcase> cases;
	// The two chunks meet at position 4 only. With flags 1 and 0 the set is well formed: the first
	// chunk holds 4 as trailing buffer and the second owns it. The cases below vary these flags or
	// damage that set in one respect.
	auto pair = [](const std::string& a_buf, const std::string& b_buf) {
		chunk_file a, b;
		a.add(1, 3, "0", {"1", "1"}).add(4, 4, a_buf, {"1", "1"});
		b.add(4, 4, b_buf, {"1", "1"}).add(5, 6, "0", {"1", "1"});
		return std::vector<chunk_file>{a, b};
	};
	// Here both chunks own position 4, which would be written twice; in the next case neither owns
	// it, and it would be lost.
	cases.push_back({"both windows", pair("0", "0"), "Overlap between chunk specific variants"});
	cases.push_back({"both buffers", pair("1", "1"), "Overlap between buffer-specific variants"});
	cases.push_back({"no BUF", pair("", "0"), "INFO/BUF must be 0 or 1 at position [chr1:4] in ["});
	cases.push_back({"BUF 2", pair("2", "0"), "INFO/BUF must be 0 or 1 at position [chr1:4] in ["});
	{
		std::vector<chunk_file> c = pair("1", "0");
		c.push_back(chunk_file());
		// Position 4 is now held by three files at once, where a junction joins two.
		c[2].add(4, 5, "1", {"1", "1"});
		cases.push_back({"three files", c, "Too many files overlap at position [4] of contig [chr1]: ["});
	}
	{
		std::vector<chunk_file> c = pair("1", "0");
		// Element 1 is position 5, past the junction, so HS is checked on records that one file
		// alone holds as well.
		c[1].sites[1].hs = {};
		cases.push_back({"no HS", c, "FORMAT/HS must hold one integer per sample at position [chr1:5]"});
		c = pair("1", "0");
		// A BCF field is as wide as its longest sample, so two values for S1 widen the field for
		// S2 too.
		c[0].sites[0].hs = {"1,2", "1"};
		cases.push_back({"two HS", c, "FORMAT/HS must hold one integer per sample at position [chr1:1]"});
		// A missing value in the leading buffer would be counted as two REF alleles.
		c = pair("0", "1");
		c[1].sites[0].hs = {"1", "."};
		cases.push_back({"missing HS", c, "FORMAT/HS of sample [S2] is missing or negative at position [chr1:4]"});
	}
	{
		// The earlier chunk comes back as buffer after both files stopped at a one-file site.
		chunk_file a, b;
		// Position 2 is in both files, 3 in the second alone, and at 5 the first one returns.
		a.add(1, 1, "0", {"1", "1"}).add(2, 2, "1", {"1", "1"}).add(5, 5, "1", {"1", "1"});
		b.add(2, 3, "0", {"1", "1"}).add(5, 5, "0", {"1", "1"});
		cases.push_back({"finished file", {a, b}, "Problematic overlapping between chunks): 4 3"});
	}
	{
		std::vector<chunk_file> c = pair("1", "0");
		c[0].fploidy = c[1].fploidy = "-2";
		// The first chunk now starts at 2 and the second gets a site at 1, so the earliest site
		// lies in the file listed second.
		c[0].sites.erase(c[0].sites.begin());
		c[1].sites.insert(c[1].sites.begin(), {1, "0", {"1", "1"}});
		cases.push_back({"mixed, first site elsewhere", c, "The first site is not held by the first listed file"});
		c = pair("1", "0");
		c[0].fploidy = c[1].fploidy = "-2";
		// Each sample now has a single GT value, while the header still announces a mix of
		// ploidies.
		c[0].ploidy = c[1].ploidy = {1, 1};
		cases.push_back({"mixed, one GT value", c, "Cannot read two GT values per sample at position [1]"});
	}
	// Several messages start at the bracket that closes a file path: the path depends on a scratch
	// directory that is made only in the loop over the cases.
	std::vector<std::pair<std::string, std::string>> header_cases = {
		{"no NMAIN", "Cannot retrieve NMAIN flag in VCF header"},
		{"NMAIN 0", "NMAIN out of bounds : 0"},
		{"NMAIN 16", "NMAIN out of bounds : 16"},
		{"FPLOIDY 3", "FPLOIDY out of bounds : 3"},
		{"NMAIN differs", "] nmain=2 vs 1"},
		{"NMAIN absent later", "] nmain=2 vs none"},
		{"FPLOIDY differs", "] fploidy=2 vs 1"},
		{"sample count", "] n=2 vs 3"},
		{"sample name", "] idx=1 id1=S2 / id2=X2"},
		{"other contig", "] at [chr2]: chunk files must come from one set of phasing runs"},
		{"no records", "No variants to be phased in files"},
	};
	for (const auto& h : header_cases) {
		// Each name edits the well-formed pair below. A name added to the table without a line
		// here leaves the pair as it is, and the case then fails for want of an error.
		std::vector<chunk_file> c = pair("1", "0");
		if (h.first == "no NMAIN") c[0].nmain = "";
		if (h.first == "NMAIN 0") c[0].nmain = "0";
		if (h.first == "NMAIN 16") c[0].nmain = "16";
		if (h.first == "FPLOIDY 3") c[0].fploidy = "3";
		if (h.first == "NMAIN differs") c[1].nmain = "1";
		if (h.first == "NMAIN absent later") c[1].nmain = "";
		if (h.first == "FPLOIDY differs") c[1].fploidy = "1";
		// S3 has no ploidy or HS entry, so the fixture writes it as diploid with HS 0: the records
		// stay complete and the sample count alone differs.
		if (h.first == "sample count") c[1].samples.push_back("S3");
		if (h.first == "sample name") c[1].samples[1] = "X2";
		if (h.first == "other contig") c[1].contig = "chr2";
		// Both chunks are emptied, since records left in one of them would still be variants to
		// work on.
		if (h.first == "no records") c[0].sites.clear(), c[1].sites.clear();
		cases.push_back({h.first, c, h.second});
	}
	for (const auto& c : cases) {
		SCOPED_TRACE(c.name);
		e2e::scratch_dir dir;
		std::vector<int> order;
		// The list keeps the order of the vector, on which messages such as nmain=2 vs 1 rely: the
		// first file gives the left value.
		for (size_t i = 0; i < c.chunks.size(); i++) order.push_back(i);
		e2e::result r = ligate(dir, c.chunks, order, "out.bcf");
		EXPECT_EQ(r.exit_code, 1);
		std::string out = e2e::strip_ansi(r.out);
		EXPECT_TRUE(has(out, "\nERROR: ") && has(out, c.message)) << out;
		// The paths are known only now, so this is checked here and not in the table: the message
		// must name the three files in the order listed.
		if (c.name == "three files") {
			EXPECT_TRUE(has(out, "[" + dir.path("c0.bcf") + "], [" + dir.path("c1.bcf") + "], [" + dir.path("c2.bcf") + "]\n"))
				<< out;
		}
	}
}

TEST(Ligate, OptionsAndChunkListErrors) {
	e2e::scratch_dir dir;
	chunk_file c;
	c.add(1, 3, "0", {"1", "1"});
	std::string chunk = e2e::make_vcf(dir, "c.bcf", c.vcf_text());
	// The carriage return stays part of the file name, so opening it fails and the message shows
	// it as \x0d. The option cases use this list too: they must stop at the option, before this
	// error can come up.
	e2e::write_file(dir.path("crlf.txt"), chunk + "\r\n");
	// The empty second line is taken as a chunk with an empty name, hence the two blanks in a row
	// in the expected message.
	e2e::write_file(dir.path("blank.txt"), chunk + "\n\n");
	e2e::write_file(dir.path("empty.txt"), "");
	std::string list = dir.path("crlf.txt");
	struct tcase {
		std::vector<std::string> args;
		std::string message;
	};
	// The first cases omit or spoil an option, the later ones fail on a file. The value 2147483647
	// is the largest 32-bit int: it still parses, so it is the limit of 1024 that has to stop it.
	std::vector<tcase> cases = {
		{{}, "You must specify the list of VCF/BCF to ligate using --input"},
		{{"--input", list}, "You must specify an output VCF/BCF file with --output"},
		{{"--input", list, "-O", "o.bcf", "--seed=-1"}, "Random number generator needs a positive seed value"},
		{{"--input", list, "-O", "o.bcf", "--thread", "0"}, "Number of threads is a strictly positive number."},
		{{"--input", list, "-O", "o.bcf", "--thread", "2147483647"},
		 "Number of threads cannot exceed 1024 (--thread 2147483647)"},
		{{"--input", dir.path("empty.txt"), "-O", "o.bcf"}, "No filenames in input file."},
		{{"--input", dir.path("none.txt.gz"), "-O", "o.bcf"}, "No filenames in input file."},
		{{"--input", list, "-O", "o.bcf"}, "Failed to open file: " + chunk + "\\x0d (No such file or directory)\n"},
		{{"--input", dir.path("blank.txt"), "-O", "o.bcf"}, "Failed to open file:  (No such file or directory)\n"},
		{{"--input", chunk + ".list", "-O", dir.path("none/o.bcf")}, "Impossible to create output file ["},
	};
	// This list is sound. With it the last case of the table fails on its missing output folder
	// alone, and the full run at the end of the test succeeds.
	e2e::write_file(chunk + ".list", chunk + "\n");
	// A chunk cut short (here: without its end-of-file block) would end the
	// chunk early without a word.
	std::string gz = e2e::make_vcf(dir, "cut.vcf.gz", c.vcf_text());
	// The BGZF end-of-file block is 28 bytes long, so the cut removes just that and leaves the
	// records whole. It goes through a second file because redirecting into the file being read
	// would empty it first.
	e2e::shell("head -c -28 '" + gz + "' > '" + gz + ".tmp' && mv '" + gz + ".tmp' '" + gz + "'");
	e2e::write_file(dir.path("cut.txt"), gz + "\n");
	cases.push_back({{"--input", dir.path("cut.txt"), "-O", dir.path("o.bcf")},
					 "File [" + gz + "] has no BGZF end-of-file marker: it may be truncated"});
	// A compressed list cut short would silently lose its last chunks.
	e2e::shell("yes '" + chunk + "' | head -n 2000 | gzip -c > '" + dir.path("long.gz") + "' && size=$(stat -c %s '" +
			   dir.path("long.gz") + "') && head -c $((size / 2)) '" + dir.path("long.gz") + "' > '" +
			   dir.path("cut_list.gz") + "'");
	// The names decoded before the cut are good paths, so only the broken end of the gzip stream
	// tells that others are gone.
	cases.push_back({{"--input", dir.path("cut_list.gz"), "-O", dir.path("o.bcf")},
					 "Failed to read the chunk list [" + dir.path("cut_list.gz") + "]: the file is corrupted or cut short"});
	// A chunk damaged in the middle: the reader would end it there as if complete.
	chunk_file big;
	big.add(1, 6000, "0", {"1", "2"});
	std::string bad = e2e::make_vcf(dir, "bad.bcf", big.vcf_text());
	// With conv=notrunc the bytes after the 16 overwritten ones stay, the end-of-file block among
	// them, so the marker check of the earlier case cannot be what stops this run.
	e2e::shell("size=$(stat -c %s '" + bad + "'); printf 'XXXXXXXXXXXXXXXX' | dd of='" + bad +
			   "' bs=1 seek=$((size / 2)) conv=notrunc");
	e2e::write_file(dir.path("bad.txt"), bad + "\n");
	cases.push_back({{"--input", dir.path("bad.txt"), "-O", dir.path("o.bcf")},
					 "Failed to read the records of [" + bad + "]: the file is corrupted"});
	for (const auto& t : cases) {
		SCOPED_TRACE(::testing::PrintToString(t.args));
		e2e::result r = e2e::run("VESTRIX_ligate", t.args);
		EXPECT_EQ(r.exit_code, 1);
		EXPECT_TRUE(has(e2e::strip_ansi(r.out), "ERROR: " + t.message)) << r.out;
	}

	e2e::result r = e2e::run("VESTRIX_ligate", {"--help"});
	EXPECT_EQ(r.exit_code, 0);
	// Searching back from position 0 can match only at the start, so the help must begin with this
	// banner.
	EXPECT_EQ(r.out.rfind("\n[VESTRIX] Ligate multiple output files into chromosome-wide files\n", 0), 0u) << r.out;
	EXPECT_TRUE(has(r.out, "Version       : 1.1.1\n"));
	for (std::string text : {"Basic options", "Input files", "Output files", "-O [ --output ] arg",
							 "Text file containing all VCF/BCF to ligate together"})
		EXPECT_TRUE(has(r.out, text)) << text;

	// An option may be shortened, as --inp for --input, and a seed of 0 is accepted where -1 was
	// refused above.
	r = e2e::run("VESTRIX_ligate", {"--inp", chunk + ".list", "-O", dir.path("o.bcf"), "--seed", "0", "--log",
									dir.path("o.log")});
	EXPECT_EQ(r.exit_code, 0) << r.out;
	std::string out = e2e::strip_ansi(r.out);
	for (std::string text : {"\nFiles:\n  * Input LIST    : [" + chunk + ".list]\n  * Output VCF    : [" +
								 dir.path("o.bcf") + "]\n  * Output LOG    : [" + dir.path("o.log") + "]\n",
							 std::string("\nParameters:\n  * Seed       : 0\n  * #Threads   : 1\n"),
							 std::string("\nInitialization:\n\nRead filenames in ["),
							 std::string("\nInitilialize flags\n  * done\n"),
							 std::string("\nLigating chunks\n  * Create all file descriptors\n  * Extract sample IDs\n")})
		EXPECT_TRUE(has(out, text)) << text << "\n---\n" << out;
}

TEST(Ligate, MachineFaultsEndInAMessageNamingTheCause) {
	e2e::scratch_dir dir;
	std::vector<chunk_file> chunks = worked_example();
	chunk_file third;
	third.samples = {"S1"};
	third.nmain = "1";
	third.add(9, 9, "1", {"3"}).add(10, 12, "0", {"1"});
	// This gives the second chunk a trailing buffer. Together with the leading site 9 of the
	// third, the second junction spans 9 to 11, and the windows are 1-5, 6-9 and 10-12.
	chunks[1].add(10, 11, "1", {"1"});
	std::string list;
	for (size_t i = 0; i < 3; i++) {
		// No index is made here, so the runs below have to build them, which takes descriptors and
		// memory of its own.
		e2e::make_vcf(dir, "c" + std::to_string(i) + ".bcf", (i < 2 ? chunks[i] : third).vcf_text(), false);
		list += dir.path("c" + std::to_string(i) + ".bcf") + "\n";
	}
	e2e::write_file(dir.path("list.txt"), list);
	const std::string ligate = "'" + e2e::program_path("VESTRIX_ligate") + "' --input '" + dir.path("list.txt") + "'";

	// A full device: the message names the output, whether a record or the
	// last block fails.
	chunk_file big;
	big.add(1, 6000, "0", {"1", "2"});
	e2e::write_file(dir.path("big.txt"), e2e::make_vcf(dir, "big.bcf", big.vcf_text()) + "\n");
	// Every write to /dev/full fails as on a full disk; the link gives it the name of an ordinary
	// BCF output.
	ASSERT_EQ(e2e::shell("ln -s /dev/full '" + dir.path("full.bcf") + "'").exit_code, 0);
	// The 6000 records outgrow the buffer of the writer, so a write fails while records are still
	// coming. The 12 of list.txt fit in it, and the error shows only when the file is closed.
	for (std::string input : {"big.txt", "list.txt"}) {
		// htslib leaks the writer that it fails to close, which a sanitizer reports.
		if (input == "list.txt" && getenv("ASAN_OPTIONS")) continue;
		e2e::result r = e2e::run("VESTRIX_ligate", {"--input", dir.path(input), "--output", dir.path("full.bcf")});
		EXPECT_EQ(r.exit_code, 1);
		std::string what = input == "big.txt" ? "Failed to write the record output to file ["
											  : "Non zero status when closing VCF/BCF file descriptor [";
		EXPECT_TRUE(has(e2e::strip_ansi(r.out), "ERROR: " + what + dir.path("full.bcf") + "]")) << r.out;
	}

	// Too few file descriptors for the chunks and their indexes: the cause is named.
	// (descriptors the test's shell inherits closed first)
	e2e::result r = e2e::shell("exec 3>&- 4>&- 5>&- 6>&-; ulimit -n 7; " + ligate + " --output '" + dir.path("n.bcf") + "'");
	// A limit of 7 leaves descriptors 3 to 6 beside the three standard ones, which is why those
	// four are closed before the run.
	EXPECT_EQ(r.exit_code, 1);
	EXPECT_TRUE(has(r.out, "(Too many open files: raise the limit, ulimit -n)\n")) << r.out;

	// Short of address space with threads: the run goes on with fewer, or
	// stops with a message, but never hangs or crashes. (A sanitizer's own
	// shadow memory cannot live under such a limit.)
	if (getenv("ASAN_OPTIONS")) return;
	// The limits are in KiB: about 59, 98 and 195 MiB. Checks added after the return above do not
	// run under the sanitizer.
	for (std::string limit : {"60000", "100000", "200000"}) {
		SCOPED_TRACE(limit);
		// A hang ends with exit code 124 from timeout, which the check below does not accept: it
		// takes 0, or 1 with a message.
		r = e2e::shell("ulimit -v " + limit + "; timeout 60 " + ligate + " --thread 4 --output '" + dir.path("v.bcf") + "'");
		EXPECT_TRUE(r.exit_code == 0 || (r.exit_code == 1 && has(r.out, "ERROR: "))) << r.exit_code << r.out << r.err;
		if (r.exit_code == 0) {
			// A run that went on with fewer threads must still write a complete file, with no
			// position missing or doubled at either junction.
			EXPECT_EQ(e2e::bcftools_query(dir.path("v.bcf"), "%POS\n"), "1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n11\n12\n");
		}
	}
}

TEST(Ligate, OutputsNamingInputsAreRefused) {
	e2e::scratch_dir dir;
	std::vector<chunk_file> chunks = worked_example();
	std::string list;
	for (size_t i = 0; i < chunks.size(); i++)
		list += e2e::make_vcf(dir, "c" + std::to_string(i) + ".bcf", chunks[i].vcf_text()) + "\n";
	e2e::write_file(dir.path("list.txt"), list);
	// This is a second name for the same data: comparing path texts would not show that hard.bcf
	// is c1.bcf, only comparing the files does.
	ASSERT_EQ(e2e::shell("cd '" + dir.dir + "' && ln c1.bcf hard.bcf").exit_code, 0);
	struct tcase {
		std::vector<std::string> output;
		std::string message;
	};
	// The first bracket repeats the option as typed, ./ included, and the second gives the file it
	// collides with. An index that the run would write itself counts as well, which is why a log
	// named o.bcf.csi is refused beside the output o.bcf.
	std::vector<tcase> cases = {
		{{"-O", dir.path("list.txt")},
		 "--output [" + dir.path("list.txt") + "] is the same file as --input [" + dir.path("list.txt") + "]"},
		{{"-O", dir.path("./c1.bcf")},
		 "--output [" + dir.path("./c1.bcf") + "] is the same file as --input list, line 2 [" + dir.path("c1.bcf") + "]"},
		{{"-O", dir.path("hard.bcf")}, "--output [" + dir.path("hard.bcf") + "] is the same file as --input list, line 2 ["},
		{{"-O", dir.path("o.bcf"), "--log", dir.path("c0.bcf")},
		 "--log [" + dir.path("c0.bcf") + "] is the same file as --input list, line 1 [" + dir.path("c0.bcf") + "]"},
		{{"-O", dir.path("c1.bcf.csi")},
		 "--output [" + dir.path("c1.bcf.csi") + "] is the same file as the index of --input list, line 2 [" +
			 dir.path("c1.bcf.csi") + "]: refused, the run would overwrite its own input"},
		{{"-O", dir.path("o.bcf"), "--log", dir.path("./o.bcf.csi")},
		 "--log [" + dir.path("./o.bcf.csi") + "] is the same file as the index of --output [" + dir.path("o.bcf.csi") +
			 "]: refused, the run would write two outputs into one file"},
		{{"-O", "-"}, "--output [-] is standard output: refused, the program prints its log on standard output"},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.message);
		std::vector<std::string> args{"--input", dir.path("list.txt")};
		args.insert(args.end(), c.output.begin(), c.output.end());
		e2e::expect_refusal("VESTRIX_ligate", args, c.message,
							{dir.path("list.txt"), dir.path("c0.bcf"), dir.path("c1.bcf"), dir.path("c1.bcf.csi")});
	}
	// Two cases name o.bcf as their output and are refused for the log, so the refusal has to come
	// before the output is created.
	EXPECT_FALSE(e2e::file_exists(dir.path("o.bcf")));
	// A list read from a pipe is read once, by the run itself.
	e2e::result r = e2e::shell("cat '" + dir.path("list.txt") + "' | '" + e2e::program_path("VESTRIX_ligate") +
							   "' --input /dev/stdin -O '" + dir.path("piped.bcf") + "'");
	EXPECT_EQ(r.exit_code, 0) << r.out;
	// A pipe can be read only once: had the check for equal files consumed the list, no names
	// would be left for the run. Two files counted show that they reached it.
	EXPECT_TRUE(has(r.out, "  * #files = 2\n")) << r.out;
}
