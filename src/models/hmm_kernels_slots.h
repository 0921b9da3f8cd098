#ifndef VESTRIX_HMM_KERNELS_SLOTS_H
#define VESTRIX_HMM_KERNELS_SLOTS_H

#include <cstdint>

// Diplotype rows kept as distinct lanes only (see dip_run_slots in
// hmm_kernels.h): the arithmetic of dip_run / dip_merge on each slot, with the
// same 4 partials per slot. Internal linkage on purpose: each kernel file
// compiles its own copy with its own instruction set.
namespace {

inline bool slot_allele(const unsigned char* row, uint32_t k) { return (row[k >> 3] >> (k & 7)) & 1; }

// G slots out of GP: the same slot, or on a split the parent g>>1 (low: the new
// bit is the slot's lowest) or g & (GP-1) (the new bit is its highest).
template <int GP, int G, bool low>
constexpr int slot_parent(int g) {
	return GP == G ? g : (GP == 1 ? 0 : (low ? g >> 1 : g & (GP - 1)));
}

template <int G>
inline void combine_slot_partials(const float (*part)[G], float* slot_sum) {
	for (int g = 0; g < G; g++) slot_sum[g] = (part[0][g] + part[2][g]) + (part[1][g] + part[3][g]);
}

template <int GP, int G, bool low>
void dip_run_slots_t(const float* prev, float* cur, const unsigned char* row, uint32_t K, float a, const float* b,
                     const float* em0, const float* em1, float* slot_sum) {
	float part[4][G] = {};
	float bb[G], em[2][G];
	for (int g = 0; g < G; g++) {
		bb[g] = b[g];
		em[0][g] = em0[g];
		em[1][g] = em1[g];
	}
	// The allele picks a row of em by its address: no branch on random bits.
	uint32_t k = 0;
	for (; k + 4 <= K; k += 4) {
		const unsigned int bits = (row[k >> 3] >> (k & 7)) & 15;
		const float* p = prev + (size_t)GP * k;
		float* c = cur + (size_t)G * k;
		for (int i = 0; i < 4; i++) {
			const float* e = em[(bits >> i) & 1];
			for (int g = 0; g < G; g++) {
				const float v = (p[GP * i + slot_parent<GP, G, low>(g)] * a + bb[g]) * e[g];
				c[G * i + g] = v;
				part[i][g] += v;
			}
		}
	}
	for (; k < K; k++) {
		const float* e = em[slot_allele(row, k)];
		for (int g = 0; g < G; g++) {
			const float v = (prev[(size_t)GP * k + slot_parent<GP, G, low>(g)] * a + bb[g]) * e[g];
			cur[(size_t)G * k + g] = v;
			part[k & 3][g] += v;
		}
	}
	combine_slot_partials<G>(part, slot_sum);
}

template <int G>
void dip_merge_slots_t(const float* state_sum, float* cur, const unsigned char* row, uint32_t K, float a, float b,
                       const float* em0, const float* em1, float* slot_sum) {
	float part[4][G] = {};
	const float* ems[2] = {em0, em1};
	for (uint32_t k = 0; k < K; k++) {
		const float* em = ems[slot_allele(row, k)];
		const float m = state_sum ? state_sum[k] * a + b : 1.0f;
		for (int g = 0; g < G; g++) {
			const float v = state_sum ? em[g] * m : em[g];
			cur[(size_t)G * k + g] = v;
			part[k & 3][g] += v;
		}
	}
	combine_slot_partials<G>(part, slot_sum);
}

using dip_run_fn = void (*)(const float*, float*, const unsigned char*, uint32_t, float, const float*, const float*,
                            const float*, float*);

// The portable loops above, as an implementation for dip_run_slots_switch.
struct slot_loops {
	template <int GP, int G, bool low>
	static void run(const float* prev, float* cur, const unsigned char* row, uint32_t K, float a, const float* b,
	                const float* em0, const float* em1, float* slot_sum) {
		dip_run_slots_t<GP, G, low>(prev, cur, row, K, a, b, em0, em1, slot_sum);
	}
};

// Impl::run<GP, G, low> for every step with fewer than 8 slots on either side;
// run8, the table's own 8-lane dip_run, when every lane is its own slot.
template <class Impl, dip_run_fn run8>
void dip_run_slots_switch(const float* prev, uint32_t gp, float* cur, uint32_t g, bool low, const unsigned char* row,
                          uint32_t K, float a, const float* b, const float* em0, const float* em1, float* slot_sum) {
	const int key = (int)(gp * 16 + g) * 2 + (gp != g && low);
	switch (key) {
		case (1 * 16 + 1) * 2: return Impl::template run<1, 1, false>(prev, cur, row, K, a, b, em0, em1, slot_sum);
		case (2 * 16 + 2) * 2: return Impl::template run<2, 2, false>(prev, cur, row, K, a, b, em0, em1, slot_sum);
		case (4 * 16 + 4) * 2: return Impl::template run<4, 4, false>(prev, cur, row, K, a, b, em0, em1, slot_sum);
		case (1 * 16 + 2) * 2:
		case (1 * 16 + 2) * 2 + 1: return Impl::template run<1, 2, false>(prev, cur, row, K, a, b, em0, em1, slot_sum);
		case (2 * 16 + 4) * 2: return Impl::template run<2, 4, false>(prev, cur, row, K, a, b, em0, em1, slot_sum);
		case (2 * 16 + 4) * 2 + 1: return Impl::template run<2, 4, true>(prev, cur, row, K, a, b, em0, em1, slot_sum);
		case (4 * 16 + 8) * 2: return Impl::template run<4, 8, false>(prev, cur, row, K, a, b, em0, em1, slot_sum);
		case (4 * 16 + 8) * 2 + 1: return Impl::template run<4, 8, true>(prev, cur, row, K, a, b, em0, em1, slot_sum);
		default: return run8(prev, cur, row, K, a, b, em0, em1, slot_sum);
	}
}

void dip_merge_slots_any(const float* state_sum, float* cur, uint32_t g, const unsigned char* row, uint32_t K,
                                float a, float b, const float* em0, const float* em1, float* slot_sum) {
	if (g == 1) dip_merge_slots_t<1>(state_sum, cur, row, K, a, b, em0, em1, slot_sum);
	else dip_merge_slots_t<2>(state_sum, cur, row, K, a, b, em0, em1, slot_sum);
}

}  // namespace

#endif
