#ifndef VESTRIX_HMM_KERNELS_H
#define VESTRIX_HMM_KERNELS_H

#include <cstdint>
#include <vector>

// Inner loops of the two hidden Markov models, over the K states of one
// polymorphic site. State alleles come packed, bit k%8 of row[k/8] for state k.
// Every instruction set has its own table with the same functions, and all of
// them give the same bits: a run must not depend on the CPU it lands on.
// Canonical arithmetic, which any new or faster kernel must keep exactly:
// - no fused multiply-add anywhere (a*b + c rounds twice; the phasing code is
//   built with -ffp-contract=off), products and sums in the order written below;
// - hap_forward sums over 32 lanes: lane j adds the states k = j (mod 32) in
//   increasing k; hap_backward's four sums likewise over 16 lanes;
// - the diplotype lane sums keep 4 partial sums per lane x, partial p adding
//   the states k = p (mod 4) in increasing k, combined as (p0+p2) + (p1+p3);
// - lanes are combined by halving, x[i] += x[i + n/2], then n/4, ... down to 1
//   (lane_tree in hmm_kernels_order.h); dip_state_sums uses that tree on the
//   8 lanes of a state;
// - dip_segment adds the states in increasing k for each of its 64 entries.
// Values are never negative, so adding +0 for a lane past K changes nothing.
struct hmm_kernels {
	const char* name;

	// Haploid forward row: cur[k] = (prev[k]*st + sw) * e_{a_k}; with prev null,
	// cur[k] = sw * e_{a_k}. Returns the sum of cur.
	float (*hap_forward)(const float* prev, float* cur, const unsigned char* row, uint32_t K, float st, float sw,
	                     float e0, float e1);

	// Haploid backward row with posterior sums: B[k] = f_{a_k(next)}*B[k] + t,
	// then sums[a] += B[k] and sums[2+a] += alpha[k]*B[k] for a = a_k(cur).
	// sums (4 floats: S_B[0], S_B[1], S_AB[0], S_AB[1]) are overwritten.
	void (*hap_backward)(float* B, const float* alpha, const unsigned char* row_next, const unsigned char* row_cur,
	                     uint32_t K, float f0, float f1, float t, float* sums);

	// Diplotype rows are K x 8 lanes, state-major. Within a segment:
	// cur[k][x] = (prev[k][x]*a + b[x]) * em_{a_k}[x]. lane_sum[x] = sum over k.
	void (*dip_run)(const float* prev, float* cur, const unsigned char* row, uint32_t K, float a, const float* b,
	                const float* em0, const float* em1, float* lane_sum);

	// Across a segment boundary the lanes merge: cur[k][x] = em_{a_k}[x] *
	// (state_sum[k]*a + b); with state_sum null, cur[k][x] = em_{a_k}[x].
	void (*dip_merge)(const float* state_sum, float* cur, const unsigned char* row, uint32_t K, float a, float b,
	                  const float* em0, const float* em1, float* lane_sum);

	// The same two steps on rows that keep only the distinct lanes: lanes that
	// have followed the same emissions hold the same bits, so a row holds g
	// slots per state (1, 2, 4 or 8) and slot_sum[g] is the lane sum of each.
	// A run from gp slots to g = 2*gp splits every slot in two: slot s of cur
	// comes from slot s>>1 of prev when low, s & (gp-1) otherwise. Same
	// arithmetic and partials, per slot, as dip_run and dip_merge (g 1 or 2).
	void (*dip_run_slots)(const float* prev, uint32_t gp, float* cur, uint32_t g, bool low, const unsigned char* row,
	                      uint32_t K, float a, const float* b, const float* em0, const float* em1, float* slot_sum);
	void (*dip_merge_slots)(const float* state_sum, float* cur, uint32_t g, const unsigned char* row, uint32_t K,
	                        float a, float b, const float* em0, const float* em1, float* slot_sum);

	// out[k] = sum of the 8 lanes of state k.
	void (*dip_state_sums)(const float* cur, uint32_t K, float* out);

	// Packs the alleles of K haplotypes from one haplotype matrix row (most
	// significant bit first): state k is bit (7 - bit[k]) of mrow[byte[k]];
	// out gets ceil(K/8) bytes, least significant bit first. Returns the number
	// of ALT alleles. Reads up to 3 bytes past mrow[byte[k]].
	uint32_t (*state_row)(const unsigned char* mrow, const uint32_t* byte, const uint32_t* bit, uint32_t K,
	                      unsigned char* out);

	// Weights of (previous lane a, current lane b) across a segment boundary:
	// M[a*8+b] = sum_k beta[k][b] * (alpha[k][a]*nt + c[a]).
	void (*dip_segment)(const float* alpha, const float* beta, uint32_t K, float nt, const float* c, float* M);

	// Whether the diplotype model keeps rows of distinct lanes (faster with
	// this table) or full 8-lane rows: the same bits either way.
	bool dip_slots;
};

extern const hmm_kernels hmm_kernels_portable;
extern const hmm_kernels hmm_kernels_avx2;
extern const hmm_kernels hmm_kernels_avx512;

// Tables this CPU can run, the portable one first.
std::vector<const hmm_kernels*> hmm_kernels_available();
// The fastest of them, chosen once; models built afterwards use it.
const hmm_kernels& hmm_kernels_best();
// For tests: models built afterwards use this table instead (null: the fastest).
void hmm_kernels_force(const hmm_kernels* table);

#endif
