#ifndef VESTRIX_REFERENCE_PBWT_H
#define VESTRIX_REFERENCE_PBWT_H

#include <cstdint>
#include <vector>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "haplotype_matrix_view.h"
#include "prefix_sort.h"

class thread_team;

// The alleles of one site in the order before it, as runs of one allele
// (alternating from the first run's): where each starts and the positions of
// allele 1 before it.
struct pbwt_column {
	const uint32_t* start;
	const uint32_t* ones;
	uint32_t n;      // runs
	uint32_t zeros;  // positions of allele 0
	uint32_t size;   // positions
	unsigned first;  // allele of run 0

	// Run holding position k.
	uint32_t runAt(uint32_t k) const {
		// The first run starts at 0: the answer is the last start <= k,
		// searched down to 16 candidates.
		uint32_t lo = 0, m = n;
		while (m > 16) {
			const uint32_t half = m / 2;
			if (start[lo + half] <= k) lo += half;
			m -= half;
		}
#ifdef __SSE2__
		// Then their starts above k counted at once (the array is padded for
		// the reads past its end).
		const __m128i key = _mm_set1_epi32((int)k);
		// Most sites have a few runs only (3: zeros, the carriers, zeros).
		if (m <= 4) {
			const unsigned above = (unsigned)_mm_movemask_ps(
			    _mm_castsi128_ps(_mm_cmpgt_epi32(_mm_loadu_si128((const __m128i*)(start + lo)), key)));
			return lo + (uint32_t)__builtin_ctz(above | (1u << m)) - 1;
		}
		unsigned above = 0;
		for (int i = 0; i < 4; i++)
			above |= (unsigned)_mm_movemask_ps(
			             _mm_castsi128_ps(_mm_cmpgt_epi32(_mm_loadu_si128((const __m128i*)(start + lo + 4 * i)), key)))
			         << (4 * i);
		return lo + (uint32_t)__builtin_ctz(above | (1u << m)) - 1;
#else
		while (m > 1) {
			const uint32_t half = m / 2;
			if (start[lo + half] <= k) lo += half;
			m -= half;
		}
		return lo;
#endif
	}
	bool allele(uint32_t j) const { return ((first ^ j) & 1u) != 0; }
	uint32_t end(uint32_t j) const { return j + 1 < n ? start[j + 1] : size; }
	// Positions of allele 1 before position k of run j (k inside it or at its end).
	uint32_t onesBefore(uint32_t j, uint32_t k) const { return ones[j] + (allele(j) ? k - start[j] : 0u); }
	uint32_t onesBefore(uint32_t k) const { return k ? onesBefore(runAt(k - 1), k) : 0u; }
	// Where the haplotype at position k stands after the site.
	uint32_t forward(uint32_t k) const {
		const uint32_t j = runAt(k);
		const uint32_t o = onesBefore(j, k);
		return allele(j) ? zeros + o : k - o;
	}
	// Zeros first inside a range of numbers alike before the site: how many
	// of the positions from..from+n-1 (such a range) carry allele 0.
	uint32_t zerosOfBlock(uint32_t from, uint32_t n) const {
		const uint32_t j = runAt(from + n - 1);
		if (!allele(j)) return n;
		return start[j] > from ? start[j] - from : 0u;
	}
};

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
	// The prefix sort of the references, on the team's threads.
	void sort(const haplotype_matrix_view& M, thread_team& team);
	// Then the runs and checkpoints, on the calling thread. False when the
	// runs would take more than max_run_bytes (a panel without the long shared
	// stretches that make them few): the index is then left without them.
	bool index(const haplotype_matrix_view& M, uint64_t spacing, uint64_t max_run_bytes);

	pbwt_column column(uint64_t l) const {
		const uint64_t b = column_begin[l];
		return {run_start.data() + b, run_ones.data() + b, (uint32_t)(column_begin[l + 1] - b), zeros[l], (uint32_t)n_ref,
		        first_allele[l]};
	}
	// Number of the haplotype at position k of the order after site l (l = -1:
	// before any site).
	uint32_t locate(int64_t l, uint32_t k) const;

private:
	// Consecutive positions of the order whose references share the key of a step.
	struct key_run {
		uint32_t start, length;
		uint32_t key;
	};
	// The order before a step as runs of one key (kp: the keys by reference).
	static void findKeyRuns(const uint16_t* kp, const uint32_t* op, uint32_t R, std::vector<key_run>& runs);
	void addColumn(uint64_t site, int i, const std::vector<key_run>& runs, std::vector<uint32_t>& sequence,
	               std::vector<uint32_t>& ones_part);
};

#endif
