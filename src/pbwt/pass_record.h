#ifndef VESTRIX_PASS_RECORD_H
#define VESTRIX_PASS_RECORD_H

#include <cstdint>
#include <memory>
#include <vector>

#include "wavelet_matrix.h"

// One pass over the reference index: start rank of every haplotype (the
// wavelet matrix holds those of the references by number); the target
// alleles as words of 64 sites; the marked sites (selection sites, then the
// last site); per marked site and target the references before it and the
// targets in their order there; per target and marked site its place and up
// to depth references above and below it (counts beside).
struct pass_record {
	std::vector<uint32_t> start_rank, start_order, number_ranks;
	std::unique_ptr<wavelet_matrix> ranks;
	std::vector<uint64_t> target_bits;
	std::vector<uint64_t> marks;
	uint64_t selections = 0, stride = 0;
	std::vector<uint32_t> before, refs, list;
	// Per target and marked site: its references before it, its place among
	// the targets, and how many references part it from the targets right
	// above and below it (UINT32_MAX: none), which tell whether its selection
	// meets another target at all.
	struct placed {
		uint32_t before, index, up, down;
	};
	std::vector<placed> place;
	std::vector<unsigned char> counts;
	std::vector<char> walked;
	int offset = 0;
	int checked_from = 0;   // first haplotype checked for the target's sample
	bool prepared = false;  // begun: draws taken, walks under way
	bool deferred = false;  // selections left to selectSample
};

// Bit l of a run of 64-site words.
inline bool word_bit(const uint64_t* words, uint64_t l) { return (words[l >> 6] >> (l & 63)) & 1; }

#endif
