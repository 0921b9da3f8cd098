#ifndef VESTRIX_TARGET_WALK_H
#define VESTRIX_TARGET_WALK_H

#include <cstdint>

#include "pass_record.h"
#include "reference_pbwt.h"

// Targets walked side by side at most: the steps of one depend on each other only.
constexpr uint64_t walk_group = 8;

// Targets t0..t0+n-1 (n at most walk_group) of a pass through every site of
// the index, from their words in S.target_bits: at each marked site, their
// count of references before them and up to depth references above and
// below them.
void walk_targets(const reference_pbwt& P, pass_record& S, uint64_t n_target_hap, int depth, uint64_t t0, uint64_t n);

#endif
