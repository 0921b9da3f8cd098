#ifndef VESTRIX_WAVELET_MATRIX_H
#define VESTRIX_WAVELET_MATRIX_H

#include <cstdint>
#include <vector>

// Counts and order statistics of the values in any index range, each query
// O(bits). One level per bit, most significant first: a level holds that bit
// of every value in the order the levels above left them (a stable split,
// zeros before ones), with the number of ones before each 64-bit word stored
// beside it so that a rank costs one cache line. Queries are const and
// write nothing, so any number of threads may ask at once.
class wavelet_matrix {
public:
	wavelet_matrix();
	// Values v[0..n-1], each below 2^bits (bits 1..32); replaces any previous content, reusing memory.
	void build(const uint32_t* v, uint32_t n, int bits);
	uint32_t size() const;
	// Number of i in [s, e) with v[i] < x.
	uint32_t countLess(uint32_t s, uint32_t e, uint32_t x) const;
	// The k-th smallest value (k from 0) among v[s..e-1]; requires k < e - s.
	uint32_t kthSmallest(uint32_t s, uint32_t e, uint32_t k) const;

private:
	struct block {
		uint64_t word;    // bit j is position 64w + j
		uint32_t before;  // ones in the words before this one
		uint32_t unused;
	};

	uint32_t n_values;
	int n_bits;
	uint32_t stride;  // blocks per level: n / 64 + 1, so position n has a block
	uint32_t zeros[32];
	bool popcount_instruction;
	std::vector<block> blocks;
	std::vector<uint32_t> order[2];  // build only: the values in a level's order, levels alternating
};

#endif
