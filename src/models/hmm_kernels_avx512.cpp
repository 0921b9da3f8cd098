// AVX-512 kernels: 16 states per vector for the haploid model and for the
// diplotype rows of distinct lanes (16/G states of G slots); full 8-lane
// diplotype rows use the AVX2 kernels. The masks come straight from the packed
// allele rows. Canonical order of hmm_kernels.h, no FMA. Compiled with AVX-512 F/BW/DQ/VL flags
// (flags.cmake) and only called after a run-time CPU check.
#include <immintrin.h>

#include <cstring>

#include "hmm_kernels.h"
#include "hmm_kernels_slots.h"

void avx2_dip_run(const float* prev, float* cur, const unsigned char* row, uint32_t K, float a, const float* b,
                  const float* em0, const float* em1, float* lane_sum);
void avx2_dip_merge(const float* state_sum, float* cur, const unsigned char* row, uint32_t K, float a, float b,
                    const float* em0, const float* em1, float* lane_sum);
void avx2_dip_state_sums(const float* cur, uint32_t K, float* out);
void avx2_dip_segment(const float* alpha, const float* beta, uint32_t K, float nt, const float* c, float* M);

namespace {

inline __mmask16 mask16(const unsigned char* row, uint32_t k) {
	uint16_t m;
	std::memcpy(&m, row + (k >> 3), 2);
	return (__mmask16)m;
}

// Alleles of states k.. at the tail (fewer than 16 left): reads only the row's own bytes.
inline __mmask16 tail_mask16(const unsigned char* row, uint32_t k, uint32_t left) {
	return left > 8 ? mask16(row, k) : (__mmask16)row[k >> 3];
}

inline __mmask16 first_lanes(uint32_t n) { return (__mmask16)((1u << n) - 1); }

inline bool allele(const unsigned char* row, uint32_t k) { return (row[k >> 3] >> (k & 7)) & 1; }

// lane_tree<16>: x[i] += x[i+8], then the 8-lane tree ((0+4)+(2+6)) + ((1+5)+(3+7)).
inline float hsum(__m512 v) {
	const __m256 h = _mm256_add_ps(_mm512_maskz_extractf32x8_ps(0xFF, v, 0), _mm512_maskz_extractf32x8_ps(0xFF, v, 1));
	__m128 s = _mm_add_ps(_mm256_castps256_ps128(h), _mm256_extractf128_ps(h, 1));
	s = _mm_add_ps(s, _mm_movehl_ps(s, s));
	s = _mm_add_ss(s, _mm_shuffle_ps(s, s, 1));
	return _mm_cvtss_f32(s);
}

template <bool first_row>
float hap_forward_rows(const float* prev, float* cur, const unsigned char* row, uint32_t K, float st, float sw,
                       float e0, float e1) {
	const __m512 vst = _mm512_set1_ps(st), vsw = _mm512_set1_ps(sw);
	const __m512 ve0 = _mm512_set1_ps(e0), ve1 = _mm512_set1_ps(e1);
	// cur = (prev*st + sw) * e, or sw * e on the first row; mul and add kept apart.
	auto value = [&](__mmask16 alleles, __m512 p) {
		const __m512 e = _mm512_mask_blend_ps(alleles, ve0, ve1);
		return first_row ? _mm512_mul_ps(vsw, e) : _mm512_mul_ps(_mm512_add_ps(_mm512_mul_ps(p, vst), vsw), e);
	};
	auto load = [&](uint32_t k) { return first_row ? _mm512_setzero_ps() : _mm512_loadu_ps(prev + k); };
	// 32 lanes: a0 holds lanes 0-15, a1 lanes 16-31 (the states k with k/16 even, odd).
	__m512 a0 = _mm512_setzero_ps(), a1 = _mm512_setzero_ps();
	uint32_t k = 0;
	for (; k + 32 <= K; k += 32) {
		const __m512 v0 = value(mask16(row, k), load(k)), v1 = value(mask16(row, k + 16), load(k + 16));
		_mm512_storeu_ps(cur + k, v0);
		_mm512_storeu_ps(cur + k + 16, v1);
		a0 = _mm512_add_ps(a0, v0);
		a1 = _mm512_add_ps(a1, v1);
	}
	bool in_a1 = false;
	if (k + 16 <= K) {
		const __m512 v = value(mask16(row, k), load(k));
		_mm512_storeu_ps(cur + k, v);
		a0 = _mm512_add_ps(a0, v);
		k += 16;
		in_a1 = true;
	}
	if (k < K) {
		const __mmask16 m = first_lanes(K - k);
		const __m512 v = value(tail_mask16(row, k, K - k), first_row ? _mm512_setzero_ps() : _mm512_maskz_loadu_ps(m, prev + k));
		_mm512_mask_storeu_ps(cur + k, m, v);
		if (in_a1) a1 = _mm512_mask_add_ps(a1, m, a1, v);
		else a0 = _mm512_mask_add_ps(a0, m, a0, v);
	}
	return hsum(_mm512_add_ps(a0, a1));
}

float hap_forward(const float* prev, float* cur, const unsigned char* row, uint32_t K, float st, float sw, float e0,
                  float e1) {
	return prev ? hap_forward_rows<false>(prev, cur, row, K, st, sw, e0, e1)
	            : hap_forward_rows<true>(prev, cur, row, K, st, sw, e0, e1);
}

void hap_backward(float* B, const float* alpha, const unsigned char* row_next, const unsigned char* row_cur,
                  uint32_t K, float f0, float f1, float t, float* sums) {
	const __m512 vf0 = _mm512_set1_ps(f0), vf1 = _mm512_set1_ps(f1), vt = _mm512_set1_ps(t);
	__m512 sb0 = _mm512_setzero_ps(), sb1 = _mm512_setzero_ps();
	__m512 sab0 = _mm512_setzero_ps(), sab1 = _mm512_setzero_ps();
	for (uint32_t k = 0; k < K; k += 16) {
		const bool full = K - k >= 16;
		const __mmask16 m = full ? (__mmask16)0xFFFF : first_lanes(K - k);
		const __mmask16 mc = (full ? mask16(row_cur, k) : tail_mask16(row_cur, k, K - k)) & m;
		const __mmask16 mn = full ? mask16(row_next, k) : tail_mask16(row_next, k, K - k);
		// B = f*B + t; B and alpha*B added to the sums of the state's allele here
		const __m512 b = _mm512_add_ps(_mm512_mul_ps(_mm512_mask_blend_ps(mn, vf0, vf1), _mm512_maskz_loadu_ps(m, B + k)), vt);
		_mm512_mask_storeu_ps(B + k, m, b);
		const __m512 ab = _mm512_mul_ps(_mm512_maskz_loadu_ps(m, alpha + k), b);
		const __mmask16 mr = (__mmask16)(~mc & m);
		sb1 = _mm512_mask_add_ps(sb1, mc, sb1, b);
		sb0 = _mm512_mask_add_ps(sb0, mr, sb0, b);
		sab1 = _mm512_mask_add_ps(sab1, mc, sab1, ab);
		sab0 = _mm512_mask_add_ps(sab0, mr, sab0, ab);
	}
	sums[0] = hsum(sb0);
	sums[1] = hsum(sb1);
	sums[2] = hsum(sab0);
	sums[3] = hsum(sab1);
}

// Rows of distinct lanes (dip_run_slots): 16/G states per vector. Lane masks
// of the state alleles, each bit repeated over the state's G slots.
// constexpr: the table is filled by the compiler. A constructor would run at
// start-up on every CPU, built with this file's AVX-512 flags.
struct slot_masks {
	uint16_t two[256] = {};  // G = 2: 8 states
	uint16_t four[16] = {};  // G = 4: 4 states
	constexpr slot_masks() {
		for (unsigned int b = 0; b < 256; b++) {
			unsigned int m = 0;
			for (int i = 0; i < 8; i++) m |= ((b >> i) & 1u) * (3u << (2 * i));
			two[b] = (uint16_t)m;
		}
		for (unsigned int b = 0; b < 16; b++) {
			unsigned int m = 0;
			for (int i = 0; i < 4; i++) m |= ((b >> i) & 1u) * (15u << (4 * i));
			four[b] = (uint16_t)m;
		}
	}
};
constexpr slot_masks masks_of_slots;

template <int G>
inline __m512 repeat_slots(const float* v) {
	alignas(64) float x[16];
	for (int i = 0; i < 16; i++) x[i] = v[i % G];
	return _mm512_load_ps(x);
}

// Index of the prev value of each of the 16 floats on a split (prev: 8 floats).
template <int GP, int G, bool low>
inline __m512i split_index() {
	alignas(64) int idx[16];
	for (int i = 0; i < 16; i++) {
		const int state = i / G, g = i % G;
		idx[i] = state * GP + (GP == 1 ? 0 : (low ? g >> 1 : g & (GP - 1)));
	}
	return _mm512_load_si512(idx);
}

template <int GP, int G, bool low>
void dip_run_slots_v(const float* prev, float* cur, const unsigned char* row, uint32_t K, float a, const float* b,
                     const float* em0, const float* em1, float* slot_sum) {
	constexpr uint32_t S = 16 / G;  // states per vector
	const __m512 va = _mm512_set1_ps(a), vb = repeat_slots<G>(b);
	const __m512 ve0 = repeat_slots<G>(em0), ve1 = repeat_slots<G>(em1);
	const __m512i idx = split_index<GP, G, low>();
	// Partials p0..p3 of each slot: acc4 (G = 1), acc8 (G = 2), acc16 (G = 4),
	// acc16 then acc16b (G = 8: p0 p1, then p2 p3).
	__m128 acc4 = _mm_setzero_ps();
	__m256 acc8 = _mm256_setzero_ps();
	__m512 acc16 = _mm512_setzero_ps(), acc16b = _mm512_setzero_ps();
	uint32_t k = 0;
	for (; k + S <= K; k += S) {
		__mmask16 m;
		if (G == 1) m = mask16(row, k);
		else if (G == 2) m = (__mmask16)masks_of_slots.two[row[k >> 3]];
		else if (G == 4) m = (__mmask16)masks_of_slots.four[(row[k >> 3] >> (k & 7)) & 15];
		else {
			const unsigned int pair = (row[k >> 3] >> (k & 7)) & 3;
			m = (__mmask16)((pair & 1 ? 0x00FFu : 0u) | (pair & 2 ? 0xFF00u : 0u));
		}
		const __m512 p = GP == G ? _mm512_loadu_ps(prev + (size_t)G * k)
		                         : _mm512_maskz_permutexvar_ps(0xFFFF, idx, _mm512_maskz_loadu_ps(0x00FF, prev + (size_t)GP * k));
		const __m512 v = _mm512_mul_ps(_mm512_add_ps(_mm512_mul_ps(p, va), vb), _mm512_mask_blend_ps(m, ve0, ve1));
		_mm512_storeu_ps(cur + (size_t)G * k, v);
		if (G == 1) {
			const __m256 lo = _mm512_maskz_extractf32x8_ps(0xFF, v, 0), hi = _mm512_maskz_extractf32x8_ps(0xFF, v, 1);
			acc4 = _mm_add_ps(acc4, _mm256_castps256_ps128(lo));
			acc4 = _mm_add_ps(acc4, _mm256_extractf128_ps(lo, 1));
			acc4 = _mm_add_ps(acc4, _mm256_castps256_ps128(hi));
			acc4 = _mm_add_ps(acc4, _mm256_extractf128_ps(hi, 1));
		} else if (G == 2) {
			acc8 = _mm256_add_ps(acc8, _mm512_maskz_extractf32x8_ps(0xFF, v, 0));
			acc8 = _mm256_add_ps(acc8, _mm512_maskz_extractf32x8_ps(0xFF, v, 1));
		} else if (G == 4 || !(k & 2)) {
			acc16 = _mm512_add_ps(acc16, v);
		} else {
			acc16b = _mm512_add_ps(acc16b, v);
		}
	}
	alignas(64) float part[4][G];
	if (G == 1) _mm_store_ps(&part[0][0], acc4);
	else if (G == 2) _mm256_store_ps(&part[0][0], acc8);
	else _mm512_store_ps(&part[0][0], acc16);
	if (G == 8) _mm512_store_ps(&part[2][0], acc16b);
	// The last states one by one, in the same order.
	for (; k < K; k++) {
		const bool al = allele(row, k);
		for (int g = 0; g < G; g++) {
			const int pg = GP == G ? g : (GP == 1 ? 0 : (low ? g >> 1 : g & (GP - 1)));
			const float v = (prev[(size_t)GP * k + pg] * a + b[g]) * (al ? em1[g] : em0[g]);
			cur[(size_t)G * k + g] = v;
			part[k & 3][g] += v;
		}
	}
	for (int g = 0; g < G; g++) slot_sum[g] = (part[0][g] + part[2][g]) + (part[1][g] + part[3][g]);
}

struct avx512_slots {
	template <int GP, int G, bool low>
	static void run(const float* prev, float* cur, const unsigned char* row, uint32_t K, float a, const float* b,
	                const float* em0, const float* em1, float* slot_sum) {
		dip_run_slots_v<GP, G, low>(prev, cur, row, K, a, b, em0, em1, slot_sum);
	}
};

uint32_t state_row(const unsigned char* mrow, const uint32_t* byte, const uint32_t* bit, uint32_t K,
                   unsigned char* out) {
	const __m512i base = _mm512_set1_epi32(24);
	uint32_t alt = 0, k = 0;
	for (; k + 16 <= K; k += 16) {
		// 32-bit loads at each state's byte; shifting left by 24 + bit puts the
		// allele (bit 7 - bit of the low byte) in the sign bit.
		// (masked forms: the plain ones trip GCC 12's uninitialised-vector warning)
		const __m512i v =
			_mm512_mask_i32gather_epi32(_mm512_setzero_si512(), 0xFFFF, _mm512_loadu_si512(byte + k), mrow, 1);
		const __m512i s = _mm512_add_epi32(base, _mm512_loadu_si512(bit + k));
		const unsigned int packed = (unsigned int)_mm512_movepi32_mask(_mm512_maskz_sllv_epi32(0xFFFF, v, s));
		std::memcpy(out + (k >> 3), &packed, 2);
		alt += (uint32_t)_mm_popcnt_u32(packed);
	}
	for (; k < K; k += 8) {
		unsigned int packed = 0;
		for (uint32_t i = 0; i < 8 && k + i < K; i++)
			packed |= (unsigned int)((mrow[byte[k + i]] >> (7 - bit[k + i])) & 1) << i;
		out[k >> 3] = (unsigned char)packed;
		alt += (uint32_t)_mm_popcnt_u32(packed);
	}
	return alt;
}

}  // namespace


const hmm_kernels hmm_kernels_avx512 = {"avx512", hap_forward, hap_backward, avx2_dip_run, avx2_dip_merge,
                                        dip_run_slots_switch<avx512_slots, avx2_dip_run>, dip_merge_slots_any,
                                        avx2_dip_state_sums, state_row, avx2_dip_segment, true};
