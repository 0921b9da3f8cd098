// Portable kernels: plain C++ written in the canonical order of hmm_kernels.h,
// lane by lane, so that they give the bits of the vectorised tables.
#include <cstring>

#include "hmm_kernels.h"
#include "hmm_kernels_slots.h"
#include "hmm_kernels_order.h"

// Packed state rows are least significant bit first: state 10 is bit 2 of byte 1.
static inline bool allele(const unsigned char* row, uint32_t k) { return (row[k >> 3] >> (k & 7)) & 1; }

// a ? y : x without a branch on the allele (exact: the bits of x or y).
static inline float pick(bool a, float x, float y) {
	uint32_t bx, by;
	std::memcpy(&bx, &x, 4);
	std::memcpy(&by, &y, 4);
	// Subtracting from unsigned zero gives a full mask: a = 1 yields 0xFFFFFFFF and keeps the bits
	// of y, a = 0 yields 0 and keeps those of x.
	const uint32_t m = 0u - (uint32_t)a;
	const uint32_t r = (by & m) | (bx & ~m);
	float out;
	std::memcpy(&out, &r, 4);
	return out;
}

// One forward step over K states; returns the sum of the new values. A null prev marks a start,
// where each state gets sw times its emission. Lane j collects the states with k % 32 == j, and
// that assignment fixes the rounding of the sum.
static float hap_forward(const float* prev, float* cur, const unsigned char* row, uint32_t K, float st, float sw,
                         float e0, float e1) {
	float lane[32] = {};
	// Blocks of 32 states, one per lane, then the rest: loops the compiler vectorises.
	uint32_t k = 0;
	for (; k + 32 <= K; k += 32) {
		uint32_t bits;
		// k is a multiple of 32 here, so the load starts on a byte boundary and covers exactly
		// this block's 32 alleles.
		std::memcpy(&bits, row + (k >> 3), 4);
		if (prev)
			for (uint32_t j = 0; j < 32; j++) {
				const float v = (prev[k + j] * st + sw) * pick((bits >> j) & 1, e0, e1);
				cur[k + j] = v;
				lane[j] += v;
			}
		else
			for (uint32_t j = 0; j < 32; j++) {
				const float v = sw * pick((bits >> j) & 1, e0, e1);
				cur[k + j] = v;
				lane[j] += v;
			}
	}
	// k stays at the block start, so j is still the lane of the state: with K = 35, states 32, 33
	// and 34 go to lanes 0, 1 and 2.
	for (uint32_t j = 0; k + j < K; j++) {
		const float e = allele(row, k + j) ? e1 : e0;
		const float v = prev ? (prev[k + j] * st + sw) * e : sw * e;
		cur[k + j] = v;
		lane[j] += v;
	}
	return lane_tree<32>(lane);
}

// Steps B back one site in place: the old value is weighted by the emission of the allele in
// row_next, then t is added. The sums are split by the allele in row_cur instead, so the two rows
// must not be swapped.
static void hap_backward(float* B, const float* alpha, const unsigned char* row_next, const unsigned char* row_cur,
                         uint32_t K, float f0, float f1, float t, float* sums) {
	float lane[4][16] = {};  // S_B[0], S_B[1], S_AB[0], S_AB[1]
	uint32_t k = 0;
	for (; k + 16 <= K; k += 16) {
		uint16_t next, cur;
		std::memcpy(&next, row_next + (k >> 3), 2);
		std::memcpy(&cur, row_cur + (k >> 3), 2);
		for (uint32_t j = 0; j < 16; j++) {
			const float b = pick((next >> j) & 1, f0, f1) * B[k + j] + t;
			B[k + j] = b;
			const bool a = (cur >> j) & 1;
			const float ab = alpha[k + j] * b;
			// +0 to the other allele's lane: the same bits, and no branch.
			lane[0][j] += pick(a, b, 0.0f);
			lane[1][j] += pick(a, 0.0f, b);
			lane[2][j] += pick(a, ab, 0.0f);
			lane[3][j] += pick(a, 0.0f, ab);
		}
	}
	for (uint32_t j = 0; k + j < K; j++) {
		const float b = (allele(row_next, k + j) ? f1 : f0) * B[k + j] + t;
		B[k + j] = b;
		const int a = allele(row_cur, k + j);
		// Same lanes as in the blocks: a selects the allele's sum of B, and 2 + a its sum of alpha
		// * B.
		lane[a][j] += b;
		lane[2 + a][j] += alpha[k + j] * b;
	}
	for (int i = 0; i < 4; i++) sums[i] = lane_tree<16>(lane[i]);
}

// lane_sum[x] = (p0 + p2) + (p1 + p3), partial p holding the states k = p (mod 4).
static void combine_partials(const float (*part)[8], float* lane_sum) {
	for (int x = 0; x < 8; x++) lane_sum[x] = (part[0][x] + part[2][x]) + (part[1][x] + part[3][x]);
}

// Advances 8 lanes per state, stored together at 8 * k + x. Lanes never mix here: each has its own
// b[x] and emission, and its own total in lane_sum.
static void dip_run(const float* prev, float* cur, const unsigned char* row, uint32_t K, float a, const float* b,
                    const float* em0, const float* em1, float* lane_sum) {
	float part[4][8] = {};
	for (uint32_t k = 0; k < K; k++) {
		const float* em = allele(row, k) ? em1 : em0;
		for (int x = 0; x < 8; x++) {
			const float v = (prev[8 * k + x] * a + b[x]) * em[x];
			cur[8 * k + x] = v;
			part[k & 3][x] += v;
		}
	}
	combine_partials(part, lane_sum);
}

// Starts all 8 lanes of a state from one shared value, its total in state_sum, so they differ only
// by emission. With a null state_sum the emissions alone are written, and a and b are unused.
static void dip_merge(const float* state_sum, float* cur, const unsigned char* row, uint32_t K, float a, float b,
                      const float* em0, const float* em1, float* lane_sum) {
	float part[4][8] = {};
	for (uint32_t k = 0; k < K; k++) {
		const float* em = allele(row, k) ? em1 : em0;
		const float m = state_sum ? state_sum[k] * a + b : 1.0f;
		for (int x = 0; x < 8; x++) {
			const float v = state_sum ? em[x] * m : em[x];
			cur[8 * k + x] = v;
			part[k & 3][x] += v;
		}
	}
	combine_partials(part, lane_sum);
}

static void dip_state_sums(const float* cur, uint32_t K, float* out) {
	for (uint32_t k = 0; k < K; k++) {
		float x[8];
		// lane_tree overwrites its input, so the lanes are copied first to leave cur intact. The
		// order is ((x0 + x4) + (x2 + x6)) + ((x1 + x5) + (x3 + x7)).
		for (int i = 0; i < 8; i++) x[i] = cur[8 * k + i];
		out[k] = lane_tree<8>(x);
	}
}

// Fills the 8 x 8 matrix M, row pa from alpha and column pb from beta, with (alpha * nt + c[pa]) *
// beta summed over the states in ascending k.
static void dip_segment(const float* alpha, const float* beta, uint32_t K, float nt, const float* c, float* M) {
	for (int i = 0; i < 64; i++) M[i] = 0.0f;
	for (uint32_t k = 0; k < K; k++)
		for (int pa = 0; pa < 8; pa++) {
			const float coef = alpha[8 * k + pa] * nt + c[pa];
			for (int pb = 0; pb < 8; pb++) M[8 * pa + pb] += beta[8 * k + pb] * coef;
		}
}

static uint32_t state_row(const unsigned char* mrow, const uint32_t* byte, const uint32_t* bit, uint32_t K,
                          unsigned char* out) {
	uint32_t alt = 0;
	for (uint32_t b = 0; b < (K + 7) / 8; b++) {
		unsigned int packed = 0;
		for (uint32_t i = 0; i < 8 && 8 * b + i < K; i++) {
			const uint32_t k = 8 * b + i;
			// Matrix rows are most significant bit first, unlike the packed output: bit 2 of a
			// matrix byte needs a shift by 5, while state 2 lands at bit 2 of out. Bits past K in
			// the last byte stay 0.
			const unsigned int a = (mrow[byte[k]] >> (7 - bit[k])) & 1;
			packed |= a << i;
			alt += a;
		}
		out[b] = (unsigned char)packed;
	}
	return alt;
}


// The slot entry runs slot_loops for the smaller slot counts and falls back to dip_run when all 8
// lanes are distinct.
const hmm_kernels hmm_kernels_portable = {"portable", hap_forward, hap_backward, dip_run, dip_merge,
                                          dip_run_slots_switch<slot_loops, dip_run>, dip_merge_slots_any,
                                          dip_state_sums, state_row, dip_segment, false};
