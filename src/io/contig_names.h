#ifndef VESTRIX_CONTIG_NAMES_H
#define VESTRIX_CONTIG_NAMES_H

// Contig names as users write them, and as messages show them.

#include <string>
#include <vector>

// True when a and b name one contig: equal once a leading "chr" (in any
// case) is set aside, so that "chr20" and "20" match; "chr20" and "chr2" do not.
bool same_contig(const std::string& a, const std::string& b);

// The names for a message, comma-separated: the first few, then how many more.
std::string contig_list(const std::vector<std::string>& names);

#endif
