#ifndef VESTRIX_REFERENCE_PBWT_H
#define VESTRIX_REFERENCE_PBWT_H

#include <cstdint>
#include <vector>

#include "prefix_sort.h"

class haplotype_set;
class thread_team;

// The PBWT of the reference haplotypes, built once per run: their columns
// never change between iterations. Haplotypes are numbered by their place in
// the prefix sort, and the PBWT starts from that numbering: the haplotypes
// identical up to a site are a range of numbers and stand together in the
// order, in increasing number. Kept: per site the alleles of the order before
// it as runs (enough to follow any position from site to site), the order
// every `spacing` sites and after the last one (to name the haplotype at a
// position).
class reference_pbwt {
public:
	uint64_t n_ref;
	uint64_t n_site;
	uint64_t spacing;
	prefix_sort lex;
	std::vector<uint32_t> zeros;              // per site: haplotypes of allele 0
	std::vector<uint64_t> column_begin;       // n_site + 1 offsets into the runs
	std::vector<uint32_t> run_start;          // first position of each run
	std::vector<uint32_t> run_ones;           // positions of allele 1 before it
	std::vector<unsigned char> first_allele;  // per site: allele of its first run
	std::vector<std::vector<uint32_t>> checkpoints;  // c: numbers in order after site (c + 1) * spacing - 1
	std::vector<uint32_t> last_order;                // numbers in order after the last site

	reference_pbwt();
	// False when the runs would take more than max_run_bytes (a panel without
	// the long shared stretches that make the runs few): the index is then
	// left empty.
	bool build(const haplotype_set& H, thread_team& team, uint64_t spacing, uint64_t max_run_bytes);

	// Run of site l holding position k of the order before it.
	uint64_t runAt(uint64_t l, uint32_t k) const {
		const uint32_t* first = run_start.data() + column_begin[l];
		const uint32_t* last = run_start.data() + column_begin[l + 1];
		// The first run starts at 0: the answer is the last start <= k.
		uint64_t lo = 0, n = (uint64_t)(last - first);
		while (n > 1) {
			const uint64_t half = n / 2;
			if (first[lo + half] <= k) lo += half;
			n -= half;
		}
		return column_begin[l] + lo;
	}
	bool runAllele(uint64_t l, uint64_t run) const {
		return ((first_allele[l] ^ (unsigned)(run - column_begin[l])) & 1u) != 0;
	}
	// Positions of allele 1 at site l before position k (k <= n_ref).
	uint32_t onesBefore(uint64_t l, uint32_t k) const {
		if (k == 0) return 0;
		const uint64_t j = runAt(l, k - 1);
		return run_ones[j] + (runAllele(l, j) ? k - run_start[j] : 0u);
	}
	// Where the haplotype at position k before site l stands after it.
	uint32_t forward(uint64_t l, uint32_t k) const {
		const uint64_t j = runAt(l, k);
		const bool a = runAllele(l, j);
		const uint32_t ones = run_ones[j] + (a ? k - run_start[j] : 0u);
		return a ? zeros[l] + ones : k - ones;
	}
	// Number of the haplotype at position k of the order after site l (l = -1:
	// before any site).
	uint32_t locate(int64_t l, uint32_t k) const;
	// Zeros first inside a range of numbers alike before site l: how many of
	// the positions from..from+n-1 (such a range) carry allele 0 at l.
	uint32_t zerosOfBlock(uint64_t l, uint32_t from, uint32_t n) const {
		const uint64_t j = runAt(l, from + n - 1);
		if (!runAllele(l, j)) return n;
		return run_start[j] > from ? run_start[j] - from : 0u;
	}
};

#endif
