/*
 * Compares contig names without regard to a "chr" prefix and shortens lists of them for messages.
 */
#include "contig_names.h"

#include "string_utils.h"

#include <strings.h>

static const char* without_chr(const std::string& name) {
	// Points into name itself, so it lasts only as long as name does.
	return strncasecmp(name.c_str(), "chr", 3) == 0 ? name.c_str() + 3 : name.c_str();
}

bool same_contig(const std::string& a, const std::string& b) {
	return std::string(without_chr(a)) == without_chr(b);
}

// A whole assembly lists thousands of contigs: enough to recognise the naming.
static const size_t names_shown = 8;

std::string contig_list(const std::vector<std::string>& names) {
	std::string text;
	for (size_t k = 0; k < names.size() && k < names_shown; k++) text += (k ? ", " : "") + excerpt(names[k]);
	// With 11 names, 8 are shown, then "and 3 more".
	if (names.size() > names_shown) text += " and " + std::to_string(names.size() - names_shown) + " more";
	return text;
}
