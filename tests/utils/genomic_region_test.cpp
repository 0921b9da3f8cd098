#include "genomic_region.h"

#include <gtest/gtest.h>

#include <climits>

namespace {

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
		{"chr20:0001-1,0000", big, "chr20", e::range, 1, 10000, "chr20:1-10000"},
		{"chr20", big, "chr20", e::contig, 0, 0, "chr20"},
		{"chr20:5", big, "chr20", e::position, 5, 0, "chr20:5"},
		{"chr20:5-", big, "chr20", e::from, 5, 0, "chr20:5-"},
		{"chr20:7-7", big, "chr20", e::range, 7, 7, "chr20:7-7"},
		{"chr-x:1-100", big, "chr-x", e::range, 1, 100, "chr-x:1-100"},
		// Only the text after the last ':' can be positions.
		{"HLA-A*01:01:01:01:1-100", big, "HLA-A*01:01:01:01", e::range, 1, 100, "HLA-A*01:01:01:01:1-100"},
		{"HLA-A*01:01:01:01", big, "HLA-A*01:01:01", e::position, 1, 0, "HLA-A*01:01:01:1"},
		{"chrUn:abc", big, "chrUn:abc", e::contig, 0, 0, "chrUn:abc"},
		{"chr20:1-2147483647", INT_MAX, "chr20", e::range, 1, INT_MAX, "chr20:1-2147483647"},
	};
	for (const tcase& c : cases) {
		SCOPED_TRACE(c.text);
		genomic_region r;
		std::string why;
		ASSERT_TRUE(read_genomic_region(c.text, c.largest, r, why)) << why;
		EXPECT_EQ(r.contig, c.contig);
		EXPECT_EQ((int)r.shape, (int)c.shape);
		if (c.shape != e::contig) {
			EXPECT_EQ(r.start, c.start);
		}
		if (c.shape == e::range) {
			EXPECT_EQ(r.end, c.end);
		}
		EXPECT_EQ(r.text(), c.normalised);
	}
}

TEST(GenomicRegion, RefusesWhatIsNoPosition) {
	struct tcase {
		std::string text;
		int64_t largest;
		std::string why;
	};
	std::vector<tcase> cases = {
		{"chr20:1a-100", big, "position [1a] is not a whole number"},
		{"chr20:1000000-1100000x", big, "position [1100000x] is not a whole number"},
		{"chr20:1-2-3", big, "position [2-3] is not a whole number"},
		{"chr20:+5-10", big, "position [+5] is not a whole number"},
		{"chr20:1,,000-2000", big, "position [1,,000] is not a whole number"},
		{"chr20:1000,-2000", big, "position [1000,] is not a whole number"},
		{"chr20:1000000-4296067296", INT_MAX, "position [4296067296] is beyond 2147483647, the largest position taken here"},
		{"chr20:1-99999999999999999999999", big, "position [99999999999999999999999] is beyond 9223372036854775807"},
		{"chr20:-5-10", big, "position [-5] is negative"},
		{"chr20:5--10", big, "position [-10] is negative"},
		{"chr20:", big, "no position after the last ':'"},
		{":5-10", big, "no contig name"},
		{"", big, "no contig name"},
		{"chr20:10-5", big, "start 10 lies after end 5"},
	};
	for (const tcase& c : cases) {
		SCOPED_TRACE(c.text);
		genomic_region r;
		std::string why;
		EXPECT_FALSE(read_genomic_region(c.text, c.largest, r, why));
		EXPECT_EQ(why.substr(0, c.why.size()), c.why);
	}
}

// Commas separate the regions of a list, and thousands only where grouped as such.
TEST(GenomicRegion, ReadsLists) {
	struct tcase {
		std::string text, result;
	};
	std::vector<tcase> cases = {
		{"chr20:1,000,000-1,400,000", "chr20:1000000-1400000"},
		{"chr1,chr2", "chr1,chr2"},
		{"chr1:1,000-2,000,chr2:5", "chr1:1000-2000,chr2:5"},
		{"20:1,000-2,000,21", "20:1000-2000,21"},
		{"1:100-200,2:300-400", "1:100-200,2:300-400"},
		{"20:1000,210", "20:1000,210"},
		{"20:1,000-", "20:1000-"},
		{"chr1:5-10,,chr2,", "chr1:5-10,chr2"},
		{"", "refused: it names no region"},
		{",", "refused: it names no region"},
		{"chr1:abc", "refused: [abc] after the last ':' is no position, and a region list cannot name a contig holding "
					 "':'"},
		{"HLA-A*01:01:1-100", "refused: contig name [HLA-A*01:01] holds ':', which a region list cannot name"},
		{"chr1,chr2:x-y,chr3", "refused: [x-y] after the last ':' is no position, and a region list cannot name a "
							   "contig holding ':'"},
		{"chr1,chr2:9-x,chr3", "refused: [chr2:9-x]: position [x] is not a whole number"},
		{"chr1:5-10x", "refused: position [10x] is not a whole number"},
		{"chr1:5-10,000x", "refused: position [10,000x] is not a whole number"},
		{"1:100-200,300:5-10", "1:100-200,300:5-10"},
	};
	for (const tcase& c : cases) {
		SCOPED_TRACE(c.text);
		EXPECT_EQ(list(c.text), c.result);
	}
}
