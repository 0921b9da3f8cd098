#ifndef VESTRIX_GENOMIC_REGION_H
#define VESTRIX_GENOMIC_REGION_H

#include <htslib/synced_bcf_reader.h>
#include <htslib/vcf.h>

#include <cstdint>
#include <string>
#include <vector>

// A genomic region as users write it, "contig[:start[-[end]]]": 1-based,
// inclusive, positions in decimal, plain or in thousands groups
// (chr20:1,000,000-1,400,000 is chr20:1000000-1400000; 1,30,0000 is refused).
// A region holds at most one ':': a contig whose name holds ':'
// (HLA-A*01:01:01:01) cannot be named in a region, since htslib's region
// lists cut a name at its first ':' and a region of the phasing program is
// chrX:Y-Z. Such a text is refused, named whole.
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

// What a region text fails on. The checks run in this order, so a fault
// tells that every earlier part was read.
enum class region_fault {
	none,
	contig,    // no contig name, more than one ':', or nothing after the ':'
	extent,    // after the ':', neither start, start- nor start-end
	position,  // a position that is no whole number, is negative, 0 or above `largest`
	order,     // a range whose start lies after its end; the region is read all the same
};

// One region; on a fault `why` says what is wrong with the text.
region_fault read_genomic_region(const std::string& text, int64_t largest, genomic_region& region,
								 std::string& why);

// A list of regions joined by commas, as htslib's region lists are written
// (chr1,chr2:100-200). After a position, a comma followed by a digit
// continues the position as a thousands separator, unless what follows up to
// the next comma holds a ':' and so names a region (1:1,000-2,000,2:5-9 is
// 1:1000-2000 and 2:5-9). Digits after such a comma that do not make
// thousands groups refuse the list: a contig whose name begins with a digit
// is listed after a position with its positions (20:5-9,21:1-). Empty items
// are skipped, but the list must name a region.
bool read_region_list(const std::string& text, int64_t largest, std::vector<genomic_region>& regions,
					  std::string& why);

// The regions joined by commas in the form htslib reads.
std::string region_list_text(const std::vector<genomic_region>& regions);

// The contigs of a header, for messages: the first few, then their number.
std::string contigs_of(const bcf_hdr_t* hdr);

// A region list naming contigs that the file lacks reads nothing there: a
// WARNING names them when the file holds some of the list. When it holds
// none, the same text is an ERROR, or, unless none_held_is_fatal, left to
// the caller's own message for a region without records.
void check_region_contigs(const bcf_srs_t* sr, const bcf_hdr_t* hdr, const std::string& region,
						  const std::string& input, bool none_held_is_fatal);

#endif
