#ifndef VESTRIX_REFERENCE_PBWT_H
#define VESTRIX_REFERENCE_PBWT_H

#include <algorithm>
#include <cstdint>
#include <vector>

class haplotype_set;

// The PBWT of the reference haplotypes alone, from the identity start order,
// kept every `spacing` sites. The reference columns never change during a
// run, so any pass rebuilds its reference order at a checkpoint by sorting
// each group of haplotypes identical so far by its own start order.
class reference_pbwt {
public:
	uint64_t spacing;
	uint64_t n_ref;
	// Per checkpoint c, the order before site c * spacing and its tie bits:
	// bit k set when order[k] equals order[k-1] at every site before.
	std::vector<std::vector<uint32_t>> orders;
	std::vector<std::vector<uint64_t>> ties;

	reference_pbwt() : spacing(128), n_ref(0) {}
	void build(const haplotype_set& H);
	// First position from k on whose tie bit at checkpoint c is clear (n_ref if none).
	uint64_t nextBreak(uint64_t c, uint64_t k) const {
		const std::vector<uint64_t>& t = ties[c];
		for (uint64_t w = k >> 6; k < n_ref; w++, k = w << 6) {
			const uint64_t clear = ~t[w] & (~0ull << (k & 63));
			if (clear) return std::min(n_ref, (w << 6) + (uint64_t)__builtin_ctzll(clear));
		}
		return n_ref;
	}
};

#endif
