#ifndef VESTRIX_GENOMIC_REGION_H
#define VESTRIX_GENOMIC_REGION_H

#include <cstdint>
#include <string>
#include <vector>

// A genomic region as users write it, "contig[:start[-[end]]]": 1-based,
// inclusive, positions in decimal with or without thousands separators
// (chr20:1,000,000-1,400,000 is chr20:1000000-1400000). Contig names may hold
// ':' (HLA-A*01:01:01:01:1-100): only the text after the last ':' can be
// positions, and only when it begins with a digit or a sign, so that
// chrUn:abc stays a contig name; write HLA-A*01:01:01:01:1- to name a whole
// contig whose name ends in digits.
struct genomic_region {
	enum class extent { contig, position, range, from };  // chr1, chr1:5, chr1:5-9, chr1:5-
	std::string contig;
	extent shape = extent::contig;
	int64_t start = 0, end = 0;  // start with position, range and from; end with range

	// The form htslib reads: no thousands separators, no leading zeros.
	std::string text() const;
};

// The largest position htslib's synced reader seeks to (the reach of a CSI
// index); a region beyond it ends the process inside htslib.
constexpr int64_t largest_indexed_position = ((int64_t)1 << 44) - 1;

// One position: digits, with commas only between digits, at most `largest`.
// On failure `why` says what is wrong with it.
bool read_region_position(const std::string& text, int64_t largest, int64_t& value, std::string& why);

// One region; a range whose start lies after its end is refused.
bool read_genomic_region(const std::string& text, int64_t largest, genomic_region& region, std::string& why);

// A list of regions joined by commas, as htslib's region lists are written.
// A comma continues a position only where it separates thousands (the digits
// before it in groups of at most three, exactly three digits after it that
// do not begin a contig name followed by ':'): 20:1,000-2,000,21 is
// 20:1000-2000 and contig 21, 1:100-200,300:5-9 two ranges.
// Empty items are skipped, but the list must name a region. A contig name
// holding ':' is refused: htslib's list reader cuts names at the first ':'.
bool read_region_list(const std::string& text, int64_t largest, std::vector<genomic_region>& regions,
					  std::string& why);

// The regions joined by commas in the form htslib reads.
std::string region_list_text(const std::vector<genomic_region>& regions);

#endif
