/*
 * Checks how a genetic map file is read and how variants get their centimorgan positions from it.
 * A gmap_reader parses the text into points of position and cM, and variant_map::setGeneticMap
 * takes those points, or a constant rate when called without a map, and fills cM of each variant.
 * The tests write small maps, compare the resulting numbers and printed counts, and cover the
 * lookups of variant_map and the matching of contig names. The death tests check that bad input
 * ends the process with code 1 and a given message.
 */
#include "contig_names.h"
#include "e2e.h"
#include "gmap_reader.h"
#include "phase_fixtures.h"
#include "variant_map.h"

#include <gtest/gtest.h>

#include <iostream>

using phase_fixtures::literal;

namespace {

void fill(variant_map& V, const std::vector<int>& positions) {
	// The size is read before the push, so idx equals the variant's place in the map.
	for (int bp : positions) V.push(new variant("chr20", bp, ".", "A", "C", (int)V.size(), 1, 1));
}

std::vector<double> cms(const variant_map& V) {
	std::vector<double> out;
	for (variant* v : V.vec_pos) out.push_back(v->cM);
	return out;
}

// Reads a map file, its bullet kept off the screen.
void read_quietly(gmap_reader& gmap, const std::string& file) {
	testing::internal::CaptureStdout();
	gmap.readGeneticMapFile(file);
	testing::internal::GetCapturedStdout();
}

// Fatal errors go to standard output; death tests read standard error.
#define EXPECT_FATAL(statement, message)                                                                          \
	EXPECT_EXIT(                                                                                                  \
		{                                                                                                         \
			std::cout.rdbuf(std::cerr.rdbuf());                                                                   \
			statement;                                                                                            \
		},                                                                                                        \
		::testing::ExitedWithCode(1), literal(message))

}  // namespace

TEST(VariantMap, LookupsAndCounts) {
	variant_map V;
	V.push(new variant("chr20", 100, "rs1", "A", "C", 0, 5, 1));
	V.push(new variant("chr20", 100, ".", "A", "G", 1, 0, 6));
	V.push(new variant("chr20", 250, ".", "T", "TA", 2, 3, 3));
	ASSERT_EQ(V.size(), 3u);
	EXPECT_EQ(V.getByIndex(1)->alt, "G");
	std::vector<variant*> at100 = V.getByPos(100);
	ASSERT_EQ(at100.size(), 2u);
	EXPECT_EQ(at100[0]->alt, "C");  // push order kept at one position
	EXPECT_EQ(at100[1]->alt, "G");
	EXPECT_TRUE(V.getByPos(101).empty());
	ASSERT_EQ(V.getByRef(100, "A", "G").size(), 1u);
	EXPECT_EQ(V.getByRef(100, "A", "G")[0]->idx, 1);
	EXPECT_TRUE(V.getByRef(100, "A", "T").empty());
	// Both ends count: 250 - 100 + 1.
	EXPECT_EQ(V.length(), 151);
	EXPECT_EQ(V.getByIndex(0)->toString(), "chr20:100_A_C");
	EXPECT_EQ(V.getByIndex(0)->cM, -1.0);

	struct counts {
		int cref, calt;
		unsigned mac;
		bool singleton, monomorphic;
	};
	// Either allele can be the rare one, so 0 REF and 6 ALT is monomorphic. With counts 1 and 0
	// both tests hold: one count is 1 and the other is 0.
	for (counts c : std::vector<counts>{{5, 1, 1, true, false}, {0, 6, 0, false, true}, {1, 0, 0, true, true},
										{3, 3, 3, false, false}}) {
		variant v("chr20", 1, ".", "A", "C", 0, c.cref, c.calt);
		SCOPED_TRACE(c.cref * 10 + c.calt);
		EXPECT_EQ(v.getMAC(), c.mac);
		EXPECT_EQ(v.isSingleton(), c.singleton);
		EXPECT_EQ(v.isMonomorphic(), c.monomorphic);
	}
}

TEST(GeneticMap, ExactMatchesInterpolationAndExtrapolation) {
	e2e::scratch_dir dir;
	// No variant at 400; two points share 200 bp; two variants share 150 bp.
	e2e::write_file(dir.path("map.txt"), "pos chr cM\n100 chr20 1.0\n200 chr20 1.5\n200 chr20 2.0\n400 chr20 3.0\n");
	gmap_reader gmap;
	testing::internal::CaptureStdout();
	gmap.readGeneticMapFile(dir.path("map.txt"));
	variant_map V;
	fill(V, {50, 100, 150, 150, 200, 300, 500});
	V.setGeneticMap(gmap);
	std::string out = testing::internal::GetCapturedStdout();
	EXPECT_NE(out.find("  * GMAP parsing [n=4] ("), std::string::npos) << out;
	// The counts add up to 8 for 7 variants, because the variant at 200 matches both map points
	// there and is counted twice. The other five have no point at their position.
	EXPECT_NE(out.find("  * cM interpolation [s=3 / i=5] ("), std::string::npos) << out;

	const double rate = 2.0 / 300.0;  // whole-map rate, both sides
	// Outside the map the rate is (3.0 - 1.0) / (400 - 100). 150 lies between 1.0 at 100 and the
	// first point at 200, 1.5, giving 1.25. The variant at 200 ends with the second point, 2.0,
	// and 300 is interpolated from there to 3.0, giving 2.5.
	std::vector<double> expected = {1.0 - 50 * rate, 1.0, 1.25, 1.25, 2.0, 2.5, 3.0 + 100 * rate};
	std::vector<double> got = cms(V);
	ASSERT_EQ(got.size(), expected.size());
	for (size_t i = 0; i < got.size(); i++) EXPECT_DOUBLE_EQ(got[i], expected[i]) << "variant " << i;
	EXPECT_DOUBLE_EQ(V.lengthcM(), expected.back() - expected.front());
}

TEST(GeneticMap, MapOutsideTheRegionAndOtherChromosome) {
	e2e::scratch_dir dir;
	// The chromosome column is never read; the first line is always the header.
	e2e::write_file(dir.path("map.txt"), "1000 chr7 9.0\n100 chr7 0.5\n200 chr7 1.5\n");
	gmap_reader gmap;
	testing::internal::CaptureStdout();
	gmap.readGeneticMapFile(dir.path("map.txt"));
	// The first line is dropped even though it looks like data; kept, its 1000 would break the
	// order of positions.
	EXPECT_EQ(gmap.pos_bp, (std::vector<int>{100, 200}));
	variant_map before, after;
	fill(before, {10, 60});
	fill(after, {250, 300});
	// The variants are on chr20 and the map names chr7, yet positions are set: the chromosome is
	// not compared here.
	before.setGeneticMap(gmap);
	after.setGeneticMap(gmap);
	std::string out = testing::internal::GetCapturedStdout();
	EXPECT_NE(out.find("[s=0 / i=2]"), std::string::npos) << out;
	// The rate is 1.0 cM over 100 bp, or 0.01. Position 10 lies 90 bp before the first point and
	// gets 0.5 - 0.9 = -0.4: positions before the map may be negative.
	EXPECT_DOUBLE_EQ(before.getByIndex(0)->cM, 0.5 - 90 * 0.01);
	EXPECT_DOUBLE_EQ(before.getByIndex(1)->cM, 0.5 - 40 * 0.01);
	EXPECT_DOUBLE_EQ(after.getByIndex(0)->cM, 1.5 + 50 * 0.01);
	EXPECT_DOUBLE_EQ(after.getByIndex(1)->cM, 1.5 + 100 * 0.01);
}

TEST(GeneticMap, CompressedMapWithMixedSeparators) {
	e2e::scratch_dir dir;
	e2e::write_file(dir.path("map.txt"), "pos\tchr\tcM\n10\t20\t0.1\r\n20  20 \t 0.2\n");
	// gzip replaces map.txt with map.txt.gz, so only the compressed file is left to read.
	ASSERT_EQ(e2e::shell("gzip '" + dir.path("map.txt") + "'").exit_code, 0);
	gmap_reader gmap;
	read_quietly(gmap, dir.path("map.txt.gz"));
	// A run of spaces and tabs separates two columns just as one character does, and the CR does
	// not spoil the last number.
	EXPECT_EQ(gmap.pos_bp, (std::vector<int>{10, 20}));
	EXPECT_EQ(gmap.pos_cM, (std::vector<double>{0.1, 0.2}));
}

// The chromosome column is kept, each name once, and matched as users write
// contigs: with or without "chr".
TEST(GeneticMap, ContigsOfTheChromosomeColumn) {
	e2e::scratch_dir dir;
	e2e::write_file(dir.path("map.txt"), "pos chr cM\n10 20 0.1\n20 20 0.2\n30 chrX 0.3\n40 20 0.4\n");
	gmap_reader gmap;
	read_quietly(gmap, dir.path("map.txt"));
	// Names are listed in order of first appearance; 20 returns after chrX and is not added again.
	EXPECT_EQ(gmap.contigs, (std::vector<std::string>{"20", "chrX"}));
	for (const char* name : {"20", "chr20", "CHR20", "X", "chrX"}) EXPECT_TRUE(gmap.namesContig(name)) << name;
	// The whole name must match once a prefix is dropped, so 2 and chr200 fail. Only one prefix is
	// dropped: chrchr20 becomes chr20, which is not 20.
	for (const char* name : {"2", "chr2", "chr200", "chrchr20", "Y", ""}) EXPECT_FALSE(gmap.namesContig(name)) << name;

	std::vector<std::string> many;
	for (int c = 1; c <= 10; c++) many.push_back(std::to_string(c));
	EXPECT_EQ(contig_list({"chr20"}), "chr20");
	// A list longer than eight names shows the first eight and counts the rest.
	EXPECT_EQ(contig_list(many), "1, 2, 3, 4, 5, 6, 7, 8 and 2 more");
}

TEST(GeneticMap, ConstantRate) {
	variant_map V;
	fill(V, {1000000, 1250000, 3500000});
	testing::internal::CaptureStdout();
	V.setGeneticMap();
	std::string out = testing::internal::GetCapturedStdout();
	EXPECT_NE(out.find("  * cM constant [1cM=1Mb] ("), std::string::npos) << out;
	// Positions are relative to the first variant, which is at 0 whatever its base position. These
	// values are exact in binary, so plain equality works.
	EXPECT_EQ(cms(V), (std::vector<double>{0.0, 1.25 - 1.0, 3.5 - 1.0}));
	EXPECT_EQ(V.length(), 2500001);
	EXPECT_DOUBLE_EQ(V.lengthcM(), 2.5);
}

// EXPECT_EXIT runs its statement in a child process, so the exit does not end the test, and a
// gmap_reader in the parent stays unchanged and can be used again.
TEST(GeneticMapDeathTest, RefusedMaps) {
	e2e::scratch_dir dir;
	struct tcase {
		std::string name, text, message;
	};
	// Line numbers in the messages start at 0 after the header. The first point is compared with
	// 0bp and 0cM, so a negative position is already out of order. An empty line counts as one
	// column, a line of separators as none. Two different positions are needed to compute a rate.
	// nan must be refused by itself: comparisons with it are false, so an order check would let it
	// pass, and -1 after it.
	std::vector<tcase> cases = {
		{"negative.txt", "h\n-5 chr20 0\n", "Wrong order in your genetic map file 0bp / 0.00000cM > -5bp / 0.00000cM"},
		{"bp.txt", "h\n100 c 1.0\n90 c 2.0\n", "Wrong order in your genetic map file 100bp / 1.00000cM > 90bp / 2.00000cM"},
		{"cm.txt", "h\n100 c 1.5\n200 c 1.25\n", "Wrong order in your genetic map file 100bp / 1.50000cM > 200bp / 1.25000cM"},
		{"blank.txt", "h\n100 c 1\n\n200 c 2\n", "Parsing line 1 : incorrect number of columns, observed: 1 expected: 3"},
		{"spaces.txt", "h\n \t \n", "Parsing line 0 : incorrect number of columns, observed: 0 expected: 3"},
		{"four.txt", "h\n100 c 1 x\n", "Parsing line 0 : incorrect number of columns, observed: 4 expected: 3"},
		{"header_only.txt", "pos chr cM\n", "No genetic position found in genetic map file ["},
		{"empty.txt", "", "No genetic position found in genetic map file ["},
		{"one_point.txt", "h\n100 c 1\n", "needs points at two different positions"},
		{"one_bp.txt", "h\n100 c 1\n100 c 2\n", "needs points at two different positions"},
		{"nan.txt", "h\n100 c 1\n200 c nan\n300 c -1\n", "Parsing line 1 : genetic position [nan] is not a finite number"},
	};
	for (const tcase& c : cases) {
		SCOPED_TRACE(c.name);
		e2e::write_file(dir.path(c.name), c.text);
		gmap_reader gmap;
		EXPECT_FATAL(gmap.readGeneticMapFile(dir.path(c.name)), c.message);
	}
	gmap_reader gmap;
	EXPECT_FATAL(gmap.readGeneticMapFile(dir.path("absent.txt")), "Cannot open genetic map file");

	// A damaged compressed map must not pass for a shorter one.
	std::string text = "pos chr cM\n";
	// Positions and cM both rise from row to row, so the rows before the cut are valid and only
	// the broken end of the compressed data can cause the refusal.
	for (int i = 1; i <= 20000; i++) text += std::to_string(i * 100) + " chr20 " + std::to_string(i * 0.001) + "\n";
	e2e::write_file(dir.path("long.txt"), text);
	ASSERT_EQ(e2e::shell("gzip -c '" + dir.path("long.txt") + "' | head -c 20000 > '" + dir.path("cut.txt.gz") + "'").exit_code, 0);
	EXPECT_FATAL(gmap.readGeneticMapFile(dir.path("cut.txt.gz")), "Failed to read genetic map file [" + dir.path("cut.txt.gz") + "]");

	// The constant rate starts from the first variant, so a map without variants ends in a fatal
	// error.
	variant_map empty;
	EXPECT_FATAL(empty.setGeneticMap(),
				 "No variant in common between reference and target panel. This can indicate a problem in the input "
				 "files or during the parsing.");
}
