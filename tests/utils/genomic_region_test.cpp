/*
 * Checks how genomic regions are read, one at a time and as comma-separated lists, with a table of
 * cases in each test. The first two tables go to read_genomic_region: texts that yield a region,
 * with its fields and normalised text, and texts that are refused, with the kind of fault and the
 * message. The third goes through a helper that turns either outcome of read_region_list into one
 * string, so results and refusals share a column. Commas need the most cases, since they both
 * group thousands and separate regions.
 */
#include "genomic_region.h"

#include <gtest/gtest.h>

#include <climits>

namespace {

// With this limit a position is refused for its size only when it does not fit int64_t.
const int64_t big = INT64_MAX;

// The regions read from a list, normalised, or "refused: " and the reason.
std::string list(const std::string& text, int64_t largest = big) {
	std::vector<genomic_region> regions;
	std::string why;
	if (!read_region_list(text, largest, regions, why)) return "refused: " + why;
	return region_list_text(regions);
}

}  // namespace

TEST(GenomicRegion, ReadsOneRegion) {
	// A bound the text does not give is expected as 0: chr20 has 0 and 0, chr20:5- has 5 and 0.
	// The normalised text drops commas and leading zeros, so 0,001,000 becomes 1000.
	struct tcase {
		std::string text;
		int64_t largest;
		std::string contig;
		genomic_region::extent shape;
		int64_t start, end;
		std::string normalised;
	};
	using e = genomic_region::extent;
	std::vector<tcase> cases = {
		{"chr20:100-900", big, "chr20", e::range, 100, 900, "chr20:100-900"},
		{"chr20:1,000,000-1,400,000", big, "chr20", e::range, 1000000, 1400000, "chr20:1000000-1400000"},
		{"chr20:999,999-0,001,000", big, "chr20", e::range, 999999, 1000, "chr20:999999-1000"},
		{"chr20:0001-10000", big, "chr20", e::range, 1, 10000, "chr20:1-10000"},
		{"chr20", big, "chr20", e::contig, 0, 0, "chr20"},
		{"chr20:5", big, "chr20", e::position, 5, 0, "chr20:5"},
		{"chr20:5-", big, "chr20", e::from, 5, 0, "chr20:5-"},
		{"chr20:7-7", big, "chr20", e::range, 7, 7, "chr20:7-7"},
		{"chr-x:1-100", big, "chr-x", e::range, 1, 100, "chr-x:1-100"},
		{"chr20:1-2147483647", INT_MAX, "chr20", e::range, 1, INT_MAX, "chr20:1-2147483647"},
	};
	for (const tcase& c : cases) {
		SCOPED_TRACE(c.text);
		genomic_region r;
		std::string why;
		region_fault fault = read_genomic_region(c.text, c.largest, r, why);
		// A range that runs backwards is read, and its fault left to the caller.
		ASSERT_EQ((int)fault, (int)(c.start > c.end && c.shape == e::range ? region_fault::order : region_fault::none))
			<< why;
		EXPECT_EQ(r.contig, c.contig);
		// The shape is all that tells chr20:5 from chr20:5-, as both hold start 5 and end 0.
		EXPECT_EQ((int)r.shape, (int)c.shape);
		EXPECT_EQ(r.start, c.start);
		EXPECT_EQ(r.end, c.end);
		EXPECT_EQ(r.text(), c.normalised);
	}
}

TEST(GenomicRegion, RefusesWithTheFaultingPart) {
	struct tcase {
		std::string text;
		int64_t largest;
		region_fault fault;
		std::string why;
	};
	using f = region_fault;
	const std::string colons = "it holds more than one ':' (a contig whose name holds ':' cannot be named in a region)";
	// A '-' where a position should begin counts as its sign, so 5--10 faults [-10], while 1-2-3
	// has one part too many and is an extent fault. A comma fault quotes the position up to the
	// end of the group that breaks the rule: [1,30] out of 1,30,0000. The value 4296067296 is 2^32
	// + 1100000, so cut to 32 bits it would pass for the end 1100000; the limit has to be checked
	// on the wide number.
	std::vector<tcase> cases = {
		{"", big, f::contig, "no contig name"},
		{":5-10", big, f::contig, "no contig name before the ':'"},
		{"chr20:", big, f::contig, "nothing after the ':'"},
		{"HLA-A*01:01:01:01", big, f::contig, colons},
		{"HLA-A*01:01:1-100", big, f::contig, colons},
		{"chr20::100-200", big, f::contig, colons},
		{"chr20:1-2-3", big, f::extent, "[1-2-3] after the ':' is not START, START- or START-END"},
		{"chr20:1a-100", big, f::position, "position [1a] is not a whole number"},
		{"chr20:abc", big, f::position, "position [abc] is not a whole number"},
		{"chr20:1000000-1100000x", big, f::position, "position [1100000x] is not a whole number"},
		{"chr20:+5-10", big, f::position, "position [+5] is not a whole number"},
		{"chr20:-5-10", big, f::position, "position [-5] is negative"},
		{"chr20:5--10", big, f::position, "position [-10] is negative"},
		// Positions are 1-based: a 0 would be read as 0 by one reader and as 1 by another.
		{"chr20:0-2,000", big, f::position, "position [0] is 0, but positions are 1-based"},
		{"chr20:0,000-2000", big, f::position, "position [0,000] is 0, but positions are 1-based"},
		{"chr20:0", big, f::position, "position [0] is 0, but positions are 1-based"},
		{"chr20:1-0", big, f::position, "position [0] is 0, but positions are 1-based"},
		// Commas only between thousands: the text is refused, never cut or joined.
		{"chr20:1,30,0000-1,600,000", big, f::position,
		 "position [1,30,0000] is not a whole number: the comma in [1,30] does not separate thousands (groups of "
		 "three digits, as in 1,000,000)"},
		{"chr20:1,0000-2000", big, f::position, "position [1,0000] is not a whole number: the comma in [1,0000] "},
		{"chr20:1000,000-2000", big, f::position, "position [1000,000] is not a whole number: the comma in [1000,000] "},
		{"chr20:1-2,000,00", big, f::position, "position [2,000,00] is not a whole number: the comma in [2,000,00] "},
		{"chr20:1,,000-2000", big, f::position, "position [1,,000] is not a whole number: the comma in [1,,000] "},
		{"chr20:1000,-2000", big, f::position, "position [1000,] is not a whole number: the comma in [1000,] "},
		{"chr20:,100-200", big, f::position, "position [,100] is not a whole number: the comma in [,100] "},
		{"chr20:1000000-4296067296", INT_MAX, f::position,
		 "position [4296067296] is beyond 2147483647, the largest position taken here"},
		{"chr20:1-99999999999999999999999", big, f::position,
		 "position [99999999999999999999999] is beyond 9223372036854775807"},
		{"chr20:10-5", big, f::order, "start 10 lies after end 5"},
	};
	for (const tcase& c : cases) {
		SCOPED_TRACE(c.text);
		genomic_region r;
		std::string why;
		EXPECT_EQ((int)read_genomic_region(c.text, c.largest, r, why), (int)c.fault);
		// Only the beginning of the message is compared, so a row may stop before the explanation
		// that an earlier row spells out. A message shorter than the expected text still fails.
		EXPECT_EQ(why.substr(0, c.why.size()), c.why);
	}
}

// Commas separate the regions of a list, and thousands only where grouped as such.
TEST(GenomicRegion, ReadsLists) {
	struct tcase {
		std::string text, result;
	};
	// Each row that uses this adds its own example: for 20:1000,210 the digits after the comma
	// come back as 210:1-, which a list reads as a contig with its positions.
	const std::string neither = "neither separates thousands (groups of three digits, as in 1,000,000) nor begins a "
								"region (after a position, list a contig whose name begins with a digit with its "
								"positions, as in ";
	// What follows a comma decides its role. In 1:100-200,300:5-10 three digits follow, but the
	// ':' after them makes 300 a contig. In 20,21,22 no position has been read yet, so the commas
	// separate contigs. Empty items are skipped, yet a list of nothing else is refused. A fault in
	// a list of several regions names the region first, as in [chr2:9-x], and a lone region goes
	// without that prefix.
	std::vector<tcase> cases = {
		{"chr20:1,000,000-1,400,000", "chr20:1000000-1400000"},
		{"chr1,chr2", "chr1,chr2"},
		{"20,21,22", "20,21,22"},
		{"chr1:1,000-2,000,chr2:5", "chr1:1000-2000,chr2:5"},
		{"chr20:1-150,000,chr20:200,000-300,000", "chr20:1-150000,chr20:200000-300000"},
		{"1:100-200,2:300-400", "1:100-200,2:300-400"},
		{"1:1,000-2,000,2:5-9", "1:1000-2000,2:5-9"},
		{"1:100-200,300:5-10", "1:100-200,300:5-10"},
		{"20:1000-2000,21:1-", "20:1000-2000,21:1-"},
		{"20:5-,21", "20:5-,21"},
		{"20:1,000-", "20:1000-"},
		{"chr1:5-10,,chr2,", "chr1:5-10,chr2"},
		{"", "refused: it names no region"},
		{",", "refused: it names no region"},
		// After a position, digits that do not continue it in thousands groups are refused, not cut.
		{"chr20:1,30,0000-1,600,000", "refused: the comma in [1,30] " + neither + "30:1-)"},
		{"20:1000,210", "refused: the comma in [1000,210] " + neither + "210:1-)"},
		{"20:1,000-2,000,21", "refused: the comma in [2,000,21] " + neither + "21:1-)"},
		{"chr20:1,0000-2000", "refused: the comma in [1,0000] does not separate thousands (groups of three digits, as "
							  "in 1,000,000)"},
		{"chr20:1,,000", "refused: the comma in [1,,000] " + neither + "000:1-)"},
		{"chr1:5-10,000x", "refused: position [10,000x] is not a whole number"},
		{"chr1,chr2:9-x,chr3", "refused: [chr2:9-x]: position [x] is not a whole number"},
		{"HLA-A*01:01:01:01", "refused: it holds more than one ':'"},
		{"chr1,HLA-A*01:01:1-100", "refused: [HLA-A*01:01:1-100]: it holds more than one ':'"},
		{"chr20:10-5", "refused: start 10 lies after end 5"},
		{"chr20:1-200,000,000,000,000,000,000,000", "refused: position [200,000,000,000,000,000,000,000] is beyond"},
	};
	for (const tcase& c : cases) {
		SCOPED_TRACE(c.text);
		std::string got = list(c.text);
		EXPECT_EQ(got.substr(0, c.result.size()), c.result);
		// A refusal may be given by its beginning, but a list that was read must match in full, or
		// extra regions at its end would go unnoticed.
		if (got.rfind("refused", 0) != 0) {
			EXPECT_EQ(got, c.result);
		}
	}
}
