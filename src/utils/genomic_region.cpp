/*
 * Reads genomic regions such as chr1:1,000-2,000 from text, writes them back as text and checks
 * their contigs against a VCF/BCF header. A list is cut at its commas, and pieces that continue a
 * position are joined again before read_genomic_region takes each item apart and read_position
 * reads its bounds. Parsing functions report a fault by their return value and a reason in `why`,
 * leaving the message to the caller. Only the contig check reports through vrb.
 */
#include "genomic_region.h"

#include "string_utils.h"
#include "verbose.h"

#include <htslib/synced_bcf_reader.h>

#include <cstdlib>

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

const std::string thousands_example = "groups of three digits, as in 1,000,000";

// The first comma of a run of digits and commas that does not separate
// thousands (1 to 3 digits, then groups of exactly 3), or npos.
size_t misplaced_comma(const std::string& number) {
	// group counts the digits since the last comma, and previous is where that comma stands.
	size_t group = 0, previous = std::string::npos;
	for (size_t i = 0; i < number.size(); i++) {
		if (is_digit(number[i])) {
			group++;
			continue;
		}
		if (group == 0) return i;
		// In "12,34,567" the second comma finds a group of 2, so the first comma, at index 2, is
		// blamed. In "1234,567" the first group is already too long, and its own comma is
		// returned.
		if (previous == std::string::npos ? group > 3 : group != 3) return previous == std::string::npos ? i : previous;
		previous = i;
		group = 0;
	}
	// The last group has no comma after it to check it: "1,00" is caught here. Without a comma,
	// any number of digits passes.
	return previous != std::string::npos && group != 3 ? previous : std::string::npos;
}

// The misplaced comma with the digits around it, as a message shows it.
std::string comma_in_context(const std::string& number, size_t comma) {
	// For "1,00,000" and the comma at index 1 this shows [1,00]: the text before the comma and the
	// digits up to the next one.
	size_t end = comma + 1;
	while (end < number.size() && (is_digit(number[end]) || (number[end] == ',' && end == comma + 1))) end++;
	return "[" + excerpt(number.substr(0, end)) + "]";
}

bool read_position(const std::string& text, int64_t largest, int64_t& value, std::string& why) {
	const std::string quoted = "position [" + excerpt(text) + "]";
	if (text.size() > 1 && text[0] == '-' && is_digit(text[1])) {
		why = quoted + " is negative";
		return false;
	}
	// The second test refuses an empty text and one made of commas alone.
	if (text.find_first_not_of("0123456789,") != std::string::npos ||
		text.find_first_of("0123456789") == std::string::npos) {
		why = quoted + " is not a whole number";
		return false;
	}
	const size_t comma = misplaced_comma(text);
	if (comma != std::string::npos) {
		why = quoted + " is not a whole number: the comma in " + comma_in_context(text, comma) +
			  " does not separate thousands (" + thousands_example + ")";
		return false;
	}
	uint64_t n = 0;
	for (char c : text) {
		if (!is_digit(c)) continue;
		// Testing before multiplying keeps n from overflowing. With largest 100, n = 10 and d = 1
		// compare 10 with 99 / 10 = 9 and are refused, while d = 0 compares 10 with 10 and gives
		// 100. largest must be at least 9, or the unsigned subtraction can wrap.
		const uint64_t d = (uint64_t)(c - '0');
		// The text may hold any number of digits: stop before the value outgrows the limit.
		if (n > ((uint64_t)largest - d) / 10) {
			why = quoted + " is beyond " + std::to_string(largest) + ", the largest position taken here";
			return false;
		}
		n = n * 10 + d;
	}
	// Read as 0 by one reader and as 1 by another, it would not name one region.
	if (n == 0) {
		why = quoted + " is 0, but positions are 1-based";
		return false;
	}
	value = (int64_t)n;
	return true;
}

// Where the position that ends `item` begins (its digits and thousands
// commas, right after the ':' or the '-'), or npos when it ends otherwise.
size_t trailing_position(const std::string& item) {
	// In "chr1:5-10" this gives 7, where "10" begins. "chr1" has no position, and "chr1:5-" does
	// not end with a digit, so both give npos.
	const size_t colon = item.find(':');
	if (colon == std::string::npos || item.empty() || !is_digit(item.back())) return std::string::npos;
	size_t i = item.size();
	while (i > colon + 1 && (is_digit(item[i - 1]) || item[i - 1] == ',')) i--;
	return item[i - 1] == ':' || item[i - 1] == '-' ? i : std::string::npos;
}

}  // namespace

std::string genomic_region::text() const {
	switch (shape) {
	case extent::position:
		return contig + ":" + std::to_string(start);
	case extent::range:
		return contig + ":" + std::to_string(start) + "-" + std::to_string(end);
	case extent::from:
		return contig + ":" + std::to_string(start) + "-";
	default:
		return contig;
	}
}

region_fault read_genomic_region(const std::string& text, int64_t largest, genomic_region& region,
								 std::string& why) {
	// Nothing of an earlier region remains, but a refused text can leave this one partly filled.
	region = genomic_region();
	const size_t colon = text.find(':');
	region.contig = text.substr(0, colon);
	if (region.contig.empty()) {
		why = colon == std::string::npos ? "no contig name" : "no contig name before the ':'";
		return region_fault::contig;
	}
	if (colon == std::string::npos) return region_fault::none;
	if (text.find(':', colon + 1) != std::string::npos) {
		why = "it holds more than one ':' (a contig whose name holds ':' cannot be named in a region)";
		return region_fault::contig;
	}
	const std::string positions = text.substr(colon + 1);
	if (positions.empty()) {
		why = "nothing after the ':'";
		return region_fault::contig;
	}
	// A '-' that begins a position is its sign, refused below as negative.
	const size_t dash = positions.find('-', 1);
	const std::string first = positions.substr(0, dash);
	const std::string last = dash == std::string::npos ? "" : positions.substr(dash + 1);
	// "5-6-7" is refused here. "5--7" gets through with last = "-7", which read_position then
	// refuses as negative.
	if (last.find('-', 1) != std::string::npos) {
		why = "[" + excerpt(positions) + "] after the ':' is not START, START- or START-END";
		return region_fault::extent;
	}
	using e = genomic_region::extent;
	// "5" is a position, "5-" runs on from 5, and "5-9" is a range.
	region.shape = dash == std::string::npos ? e::position : last.empty() ? e::from : e::range;
	if (!read_position(first, largest, region.start, why)) return region_fault::position;
	if (region.shape != e::range) return region_fault::none;
	if (!read_position(last, largest, region.end, why)) return region_fault::position;
	// Equal bounds are accepted: they name a single base.
	if (region.start > region.end) {
		why = "start " + std::to_string(region.start) + " lies after end " + std::to_string(region.end);
		return region_fault::order;
	}
	return region_fault::none;
}

bool read_region_list(const std::string& text, int64_t largest, std::vector<genomic_region>& regions,
					  std::string& why) {
	regions.clear();
	std::vector<std::string> items;
	std::string commas;  // since the last item
	size_t begin = 0;
	while (true) {
		const size_t comma = text.find(',', begin);
		const std::string piece = text.substr(begin, comma == std::string::npos ? std::string::npos : comma - begin);
		// A comma may separate regions or thousands. In "chr1:1,000-2,000,chr2", "000-2" and "000"
		// begin with a digit and follow a position, so they are joined to the first item, while
		// "chr2" starts a new one. By the same rule "chr1:5,100" is position 5100, not a second
		// contig.
		const size_t number = items.empty() ? std::string::npos : trailing_position(items.back());
		if (number != std::string::npos && !piece.empty() && is_digit(piece[0]) &&
			piece.find(':') == std::string::npos) {
			// Only the leading digits belong to the number being continued: "000" of "000-2".
			const std::string digits = piece.substr(0, piece.find_first_not_of("0123456789"));
			const std::string joined = items.back().substr(number) + commas + digits;
			const size_t misplaced = misplaced_comma(joined);
			if (misplaced != std::string::npos) {
				why = "the comma in " + comma_in_context(joined, misplaced);
				// Digits alone may have been meant for a contig.
				if (digits == piece)
					why += " neither separates thousands (" + thousands_example + ") nor begins a region (after a " +
						   "position, list a contig whose name begins with a digit with its positions, as in " +
						   excerpt(piece) + ":1-)";
				else why += " does not separate thousands (" + thousands_example + ")";
				return false;
			}
			items.back() += commas + piece;
			commas.clear();
		} else if (!piece.empty()) {
			items.push_back(piece);
			commas.clear();
		}
		if (comma == std::string::npos) break;
		// Empty pieces let the commas pile up: "chr1:1,,000" is joined as "1,,000" and refused,
		// while "chr1,,chr2" is simply two regions.
		commas += ',';
		begin = comma + 1;
	}
	for (const std::string& item : items) {
		genomic_region region;
		// Regions read before a refused item stay in the vector, so it holds the whole list only
		// when true is returned.
		if (read_genomic_region(item, largest, region, why) != region_fault::none) {
			if (items.size() > 1) why = "[" + excerpt(item) + "]: " + why;
			return false;
		}
		regions.push_back(region);
	}
	// Reached with an empty text or one made of commas alone.
	if (regions.empty()) {
		why = "it names no region";
		return false;
	}
	return true;
}

std::string region_list_text(const std::vector<genomic_region>& regions) {
	std::string text;
	for (const genomic_region& region : regions) text += (text.empty() ? "" : ",") + region.text();
	return text;
}

std::string contigs_of(const bcf_hdr_t* hdr) {
	int n = 0;
	// htslib allocates the array, freed below, but the names in it belong to the header.
	const char** names = bcf_hdr_seqnames(hdr, &n);
	std::string text;
	for (int i = 0; i < n && i < 5; i++) text += (i ? ", " : "") + excerpt(names[i]);
	free(names);
	if (n > 5) text += ", ... (" + std::to_string(n) + " contigs)";
	return n ? text : "none";
}

void check_region_contigs(const bcf_srs_t* sr, const bcf_hdr_t* hdr, const std::string& region,
						  const std::string& input, bool none_held_is_fatal) {
	std::string absent;
	int n_absent = 0;
	// sr->regions is used untested, so the reader must already have its regions set.
	for (int i = 0; i < sr->regions->nseqs; i++)
		if (bcf_hdr_name2id(hdr, sr->regions->seq_names[i]) < 0) {
			absent += (n_absent++ ? ", " : "") + std::string(sr->regions->seq_names[i]);
		}
	if (!n_absent) return;
	std::string text = "Region [" + region + "] names contig" + (n_absent > 1 ? "s [" : " [") + absent +
					   "], which [" + input + "] does not hold (its contigs: " + contigs_of(hdr) + ")";
	// Two absent contigs of three give a warning, as one can still be read. When none is held, the
	// run ends if the caller asked for that; otherwise nothing is printed.
	if (n_absent < sr->regions->nseqs) vrb.warning(text);
	else if (none_held_is_fatal) vrb.error(text);
}
