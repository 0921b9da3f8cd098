#ifndef VESTRIX_PREFIX_SORT_H
#define VESTRIX_PREFIX_SORT_H

#include <cstdint>
#include <utility>
#include <vector>

#include "haplotype_matrix_view.h"

class thread_team;

// The first n haplotypes of a set sorted by their alleles read from site 0 on
// (allele 0 first, identical haplotypes by index), with the first site where
// each differs from the one before it: the haplotypes identical up to a site
// are then a range of the order.
class prefix_sort {
public:
	uint32_t n;
	uint32_t n_site;
	std::vector<uint32_t> order;     // haplotype indices in that order
	std::vector<uint32_t> position;  // inverse of order
	std::vector<uint32_t> lcp;       // lcp[i], i >= 1: first site where order[i-1] and order[i] differ (n_site if nowhere); lcp[0] = 0
	prefix_sort();
	// Sorts haplotypes 0..n_hap-1 of view (n_hap <= view.n_hap) over all its sites
	// with the team's threads; the result does not depend on the team's size.
	void build(const haplotype_matrix_view& view, uint64_t n_hap, thread_team& team);
	// The positions [s, e) of the haplotypes identical to order[i] at sites
	// 0..site: the maximal range around i with lcp[j] > site for every
	// s < j < e. O(log n), const, thread-safe.
	std::pair<uint32_t, uint32_t> range(uint32_t i, uint32_t site) const;

private:
	// lcp is cut into runs of 2^shift positions; minima[k][r] is the least
	// lcp of runs r .. r + 2^k - 1, so a search jumps over runs in O(log n)
	// and reads at most two runs entry by entry on each side of i. A few bytes
	// per haplotype.
	static const uint32_t shift = 5;
	std::vector<std::vector<uint32_t>> minima;
	void refine(const haplotype_matrix_view& view, thread_team& team);
	void indexMinima();
};

#endif
