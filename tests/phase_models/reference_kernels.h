/*
 * Plain scalar loops over K states, each reading one allele bit per state to pick an emission
 * factor, writing the new state values and adding them to running sums in the same pass. The sum
 * kernel alone reads no alleles. Nothing is kept between calls: the caller owns every buffer, and
 * sum outputs are overwritten, not added to. The table at the end gives these functions the shape
 * of any other kernel table, so a test can run both on the same inputs.
 */
#ifndef VESTRIX_TESTS_REFERENCE_KERNELS_H
#define VESTRIX_TESTS_REFERENCE_KERNELS_H

// The model kernels in the strict state order of the models' definitions (every
// sum from state 0 upwards, one at a time): the reference the shipped kernels
// are compared with, within a tolerance (they add in lanes, hmm_kernels.h).
#include "hmm_kernels.h"

namespace reference_kernels {

// Lowest bit first: state 10 is bit 2 of byte 1. Matrix rows hold haplotypes highest bit first, so
// they must go through state_row before they are read here.
inline bool allele(const unsigned char* row, uint32_t k) { return (row[k >> 3] >> (k & 7)) & 1; }

inline float hap_forward(const float* prev, float* cur, const unsigned char* row, uint32_t K, float st, float sw,
                         float e0, float e1) {
	float sum = 0.0f;
	for (uint32_t k = 0; k < K; k++) {
		const float e = allele(row, k) ? e1 : e0;
		// A null prev starts the chain: no earlier value is read and st has no effect.
		cur[k] = prev ? (prev[k] * st + sw) * e : sw * e;
		sum += cur[k];
	}
	return sum;
}

inline void hap_backward(float* B, const float* alpha, const unsigned char* row_next, const unsigned char* row_cur,
                         uint32_t K, float f0, float f1, float t, float* sums) {
	float sb[2] = {0.0f, 0.0f}, sab[2] = {0.0f, 0.0f};
	for (uint32_t k = 0; k < K; k++) {
		// B is updated in place with the next row's allele, while the sums below take the new
		// value and split it by the current row's allele.
		B[k] = (allele(row_next, k) ? f1 : f0) * B[k] + t;
		const int a = allele(row_cur, k);
		sb[a] += B[k];
		sab[a] += alpha[k] * B[k];
	}
	sums[0] = sb[0];
	sums[1] = sb[1];
	sums[2] = sab[0];
	sums[3] = sab[1];
}

inline void dip_run(const float* prev, float* cur, const unsigned char* row, uint32_t K, float a, const float* b,
                    const float* em0, const float* em1, float* lane_sum) {
	for (int x = 0; x < 8; x++) lane_sum[x] = 0.0f;
	for (uint32_t k = 0; k < K; k++) {
		const float* em = allele(row, k) ? em1 : em0;
		for (int x = 0; x < 8; x++) {
			// Each lane reads only its own lane of the same state; state 3, lane 2 is index 26 in
			// both arrays.
			const float v = (prev[8 * k + x] * a + b[x]) * em[x];
			cur[8 * k + x] = v;
			lane_sum[x] += v;
		}
	}
}

inline void dip_merge(const float* state_sum, float* cur, const unsigned char* row, uint32_t K, float a, float b,
                      const float* em0, const float* em1, float* lane_sum) {
	for (int x = 0; x < 8; x++) lane_sum[x] = 0.0f;
	for (uint32_t k = 0; k < K; k++) {
		const float* em = allele(row, k) ? em1 : em0;
		const float m = state_sum ? state_sum[k] * a + b : 1.0f;
		for (int x = 0; x < 8; x++) {
			// Without state_sum the emission is stored alone, and a and b are ignored.
			const float v = state_sum ? em[x] * m : em[x];
			cur[8 * k + x] = v;
			lane_sum[x] += v;
		}
	}
}

// Previous slot that slot s continues. From 2 to 4 slots, low gives parents 0, 0, 1, 1 and
// otherwise 0, 1, 0, 1. The mask needs gp to be a power of two, and the shift fits only a
// doubling.
inline int slot_parent(uint32_t gp, uint32_t g, bool low, uint32_t s) {
	return gp == g ? (int)s : gp == 1 ? 0 : low ? (int)(s >> 1) : (int)(s & (gp - 1));
}

inline void dip_run_slots(const float* prev, uint32_t gp, float* cur, uint32_t g, bool low, const unsigned char* row,
                          uint32_t K, float a, const float* b, const float* em0, const float* em1, float* slot_sum) {
	for (uint32_t s = 0; s < g; s++) slot_sum[s] = 0.0f;
	for (uint32_t k = 0; k < K; k++) {
		const float* em = allele(row, k) ? em1 : em0;
		for (uint32_t s = 0; s < g; s++) {
			// The strides differ when slots split, so cur must not overlap prev: with gp 1 and g
			// 2, state 0 would overwrite state 1's input.
			const float v = (prev[gp * k + slot_parent(gp, g, low, s)] * a + b[s]) * em[s];
			cur[g * k + s] = v;
			slot_sum[s] += v;
		}
	}
}

inline void dip_merge_slots(const float* state_sum, float* cur, uint32_t g, const unsigned char* row, uint32_t K,
                            float a, float b, const float* em0, const float* em1, float* slot_sum) {
	for (uint32_t s = 0; s < g; s++) slot_sum[s] = 0.0f;
	for (uint32_t k = 0; k < K; k++) {
		const float* em = allele(row, k) ? em1 : em0;
		const float m = state_sum ? state_sum[k] * a + b : 1.0f;
		for (uint32_t s = 0; s < g; s++) {
			const float v = state_sum ? em[s] * m : em[s];
			cur[g * k + s] = v;
			slot_sum[s] += v;
		}
	}
}

inline void dip_state_sums(const float* cur, uint32_t K, float* out) {
	for (uint32_t k = 0; k < K; k++) {
		float s = 0.0f;
		for (int x = 0; x < 8; x++) s += cur[8 * k + x];
		out[k] = s;
	}
}

// Packing adds nothing, and the portable segment matrix already adds the states
// one by one in order: both are shared with the portable table.
inline const hmm_kernels table = {"reference", hap_forward,    hap_backward,
                                  dip_run,     dip_merge,      dip_run_slots, dip_merge_slots, dip_state_sums,
                                  hmm_kernels_portable.state_row, hmm_kernels_portable.dip_segment, false};

}  // namespace reference_kernels

#endif
