/*
 * Sorts haplotypes lexicographically and finds those sharing a prefix.
 */
#ifndef VESTRIX_PREFIX_SORT_H
#define VESTRIX_PREFIX_SORT_H

#include <cstdint>
#include <utility>
#include <vector>

class haplotype_set;
class thread_team;

// TEMPORARY naive stand-in (replaced by the real class).
class prefix_sort {
public:
	uint32_t n;
	uint32_t n_site;
	std::vector<uint32_t> order;
	std::vector<uint32_t> position;
	// Leading sites that order[i] shares with order[i - 1]; entry 0 stays 0.
	std::vector<uint32_t> lcp;
	prefix_sort();
	void build(const haplotype_set& H, uint64_t n_hap, thread_team& team);
	std::pair<uint32_t, uint32_t> range(uint32_t i, uint32_t site) const;
};

#endif
