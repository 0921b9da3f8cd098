#include "genomic_region.h"

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Digits in thousands groups: 1 to 3 digits, then groups of exactly 3 after commas.
bool grouped_number(const std::string& text) {
	size_t group = 0;
	bool first = true;
	for (char c : text) {
		if (is_digit(c)) {
			group++;
			continue;
		}
		if (c != ',' || group == 0 || group > 3 || (!first && group != 3)) return false;
		first = false;
		group = 0;
	}
	return group > 0 && (first ? group <= 3 : group == 3);
}

// Whether the list item `item` ends inside a position that `next` continues
// as its next thousands group.
bool continues_position(const std::string& item, const std::string& next) {
	if (next.size() < 3 || !is_digit(next[0]) || !is_digit(next[1]) || !is_digit(next[2])) return false;
	if (next.size() > 3 && (is_digit(next[3]) || next[3] == ':')) return false;
	size_t colon = item.rfind(':');
	if (colon == std::string::npos || colon + 1 >= item.size() || !is_digit(item[colon + 1])) return false;
	size_t dash = item.rfind('-');
	size_t from = (dash == std::string::npos || dash < colon ? colon : dash) + 1;
	return grouped_number(item.substr(from));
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

bool read_region_position(const std::string& text, int64_t largest, int64_t& value, std::string& why) {
	if (!text.empty() && text[0] == '-') {
		why = "position [" + text + "] is negative";
		return false;
	}
	uint64_t n = 0;
	bool digits = false, beyond = false, whole = !text.empty();
	for (size_t i = 0; i < text.size() && whole; i++) {
		if (is_digit(text[i])) {
			const uint64_t d = (uint64_t)(text[i] - '0');
			// Stops growing past the limit: the text may hold any number of digits.
			if (!beyond && n > ((uint64_t)largest - d) / 10) beyond = true;
			if (!beyond) n = n * 10 + d;
			digits = true;
		} else if (!(text[i] == ',' && digits && i + 1 < text.size() && is_digit(text[i + 1])))
			whole = false;
	}
	if (!whole) {
		why = "position [" + text + "] is not a whole number";
		return false;
	}
	if (beyond) {
		why = "position [" + text + "] is beyond " + std::to_string(largest) + ", the largest position taken here";
		return false;
	}
	value = (int64_t)n;
	return true;
}

bool read_genomic_region(const std::string& text, int64_t largest, genomic_region& region, std::string& why) {
	region = genomic_region();
	size_t colon = text.rfind(':');
	std::string positions;
	if (colon != std::string::npos) {
		positions = text.substr(colon + 1);
		const char first = positions.empty() ? '\0' : positions[0];
		// Text after the last ':' that cannot begin a position belongs to the contig name.
		if (!positions.empty() && !is_digit(first) && first != '-' && first != '+') colon = std::string::npos;
	}
	region.contig = text.substr(0, colon);
	if (region.contig.empty()) {
		why = "no contig name";
		return false;
	}
	if (colon == std::string::npos) return true;
	if (positions.empty()) {
		why = "no position after the last ':'";
		return false;
	}
	if (positions[0] == '-') {
		why = "position [" + positions.substr(0, positions.find('-', 1)) + "] is negative";
		return false;
	}
	const size_t dash = positions.find('-');
	if (!read_region_position(positions.substr(0, dash), largest, region.start, why)) return false;
	if (dash == std::string::npos) {
		region.shape = genomic_region::extent::position;
		return true;
	}
	if (dash + 1 == positions.size()) {
		region.shape = genomic_region::extent::from;
		return true;
	}
	if (!read_region_position(positions.substr(dash + 1), largest, region.end, why)) return false;
	region.shape = genomic_region::extent::range;
	if (region.start > region.end) {
		why = "start " + std::to_string(region.start) + " lies after end " + std::to_string(region.end);
		return false;
	}
	return true;
}

bool read_region_list(const std::string& text, int64_t largest, std::vector<genomic_region>& regions,
					  std::string& why) {
	regions.clear();
	std::vector<std::string> items;
	size_t begin = 0;
	while (true) {
		const size_t comma = text.find(',', begin);
		std::string piece = text.substr(begin, comma == std::string::npos ? std::string::npos : comma - begin);
		if (!items.empty() && continues_position(items.back(), piece)) items.back() += "," + piece;
		else items.push_back(piece);
		if (comma == std::string::npos) break;
		begin = comma + 1;
	}
	for (const std::string& item : items) {
		if (item.empty()) continue;
		genomic_region region;
		if (!read_genomic_region(item, largest, region, why)) {
			if (items.size() > 1) why = "[" + item + "]: " + why;
			return false;
		}
		if (region.contig.find(':') != std::string::npos) {
			if (region.shape == genomic_region::extent::contig)
				why = "[" + item.substr(item.rfind(':') + 1) +
					  "] after the last ':' is no position, and a region list cannot name a contig holding ':'";
			else why = "contig name [" + region.contig + "] holds ':', which a region list cannot name";
			return false;
		}
		regions.push_back(region);
	}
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
