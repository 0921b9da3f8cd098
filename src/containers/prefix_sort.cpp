/*
 * Orders haplotypes by their alleles from site 0 on and tells which neighbours share a prefix;
 * build fills the arrays that range reads.
 */
#include "prefix_sort.h"

#include <algorithm>
#include <numeric>

#include "haplotype_set.h"

prefix_sort::prefix_sort() : n(0), n_site(0) {}

void prefix_sort::build(const haplotype_set& H, uint64_t n_hap, thread_team&) {
	n = (uint32_t)n_hap;
	n_site = (uint32_t)H.n_site;
	order.resize(n);
	std::iota(order.begin(), order.end(), 0u);
	// Allele 0 sorts first; haplotypes alike at every site keep increasing index, since the sort
	// is stable.
	std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
		for (uint64_t l = 0; l < H.n_site; l++) {
			const bool x = H.getAllele(l, a), y = H.getAllele(l, b);
			if (x != y) return x < y;
		}
		return false;
	});
	position.assign(n, 0);
	for (uint32_t i = 0; i < n; i++) position[order[i]] = i;
	lcp.assign(n, 0);
	for (uint32_t i = 1; i < n; i++) {
		uint32_t l = 0;
		while (l < n_site && H.getAllele(l, order[i - 1]) == H.getAllele(l, order[i])) l++;
		lcp[i] = l;
	}
}

// With lcp 0, 5, 2, site 3 and i = 0 give {0, 2}: 5 > 3 joins, 2 stops.
std::pair<uint32_t, uint32_t> prefix_sort::range(uint32_t i, uint32_t site) const {
	uint32_t s = i, e = i + 1;
	while (s > 0 && lcp[s] > site) s--;
	while (e < n && lcp[e] > site) e++;
	return {s, e};
}
