// AVX-512 kernels: 16 states per vector for the haploid model, two states
// (8 lanes each) per vector for the diplotype model; the masks come straight
// from the packed allele rows. Canonical order of hmm_kernels.h, no FMA. Compiled with AVX-512 F/BW/DQ/VL flags
// (flags.cmake) and only called after a run-time CPU check.
#include <immintrin.h>

#include <cstring>

#include "hmm_kernels.h"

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

// Lanes 0-7 take state k's emissions, lanes 8-15 those of state k+1.
inline __m512 select_em2(const unsigned char* row, uint32_t k, bool pair, __m512 em0, __m512 em1) {
	const unsigned int m = (allele(row, k) ? 0x00FFu : 0u) | (pair && allele(row, k + 1) ? 0xFF00u : 0u);
	return _mm512_mask_blend_ps((__mmask16)m, em0, em1);
}

inline __m512 twice(const float* v8) {
	alignas(64) float x[16];
	for (int i = 0; i < 16; i++) x[i] = v8[i & 7];
	return _mm512_load_ps(x);
}

// Masked add to accumulator i of two; a branch, not an index, keeps them in registers.
inline void add_to(__m512* acc, uint32_t i, __mmask16 m, __m512 v) {
	if (i) acc[1] = _mm512_mask_add_ps(acc[1], m, acc[1], v);
	else acc[0] = _mm512_mask_add_ps(acc[0], m, acc[0], v);
}

// acc[i] holds the partials of the states k with k/2 = i (mod 2): lanes 0-7 of
// acc[0] are p0, lanes 8-15 p1, acc[1] p2 and p3. lane_sum = (p0+p2) + (p1+p3).
inline void store_lane_sums(const __m512* acc, float* lane_sum) {
	const __m512 s = _mm512_add_ps(acc[0], acc[1]);
	_mm256_storeu_ps(lane_sum, _mm256_add_ps(_mm512_maskz_extractf32x8_ps(0xFF, s, 0), _mm512_maskz_extractf32x8_ps(0xFF, s, 1)));
}

void dip_run(const float* prev, float* cur, const unsigned char* row, uint32_t K, float a, const float* b,
             const float* em0, const float* em1, float* lane_sum) {
	const __m512 va = _mm512_set1_ps(a), vb = twice(b);
	// Emission rows of two consecutive states by their two alleles (bit 0: first state).
	alignas(64) float em[4][16];
	for (int m = 0; m < 4; m++)
		for (int x = 0; x < 8; x++) {
			em[m][x] = (m & 1) ? em1[x] : em0[x];
			em[m][8 + x] = (m & 2) ? em1[x] : em0[x];
		}
	__m512 acc[2] = {_mm512_setzero_ps(), _mm512_setzero_ps()};
	uint32_t k = 0;
	for (; k + 8 <= K; k += 8) {
		const unsigned int byte = row[k >> 3];
		const float* p = prev + 8 * k;
		float* c = cur + 8 * k;
#pragma GCC unroll 4
		for (int i = 0; i < 4; i++) {
			// cur[k+2i..k+2i+1][.] = (prev*a + b) * em
			const __m512 e = _mm512_load_ps(em[(byte >> (2 * i)) & 3]);
			const __m512 v = _mm512_mul_ps(_mm512_add_ps(_mm512_mul_ps(_mm512_loadu_ps(p + 16 * i), va), vb), e);
			_mm512_storeu_ps(c + 16 * i, v);
			acc[i & 1] = _mm512_add_ps(acc[i & 1], v);
		}
	}
	for (; k < K; k += 2) {
		// A last single state fills lanes 0-7 only.
		const __mmask16 m = k + 2 <= K ? (__mmask16)0xFFFF : (__mmask16)0x00FF;
		const unsigned int pair = (row[k >> 3] >> (k & 7)) & 3;
		const __m512 v = _mm512_mul_ps(
			_mm512_add_ps(_mm512_mul_ps(_mm512_maskz_loadu_ps(m, prev + 8 * k), va), vb), _mm512_load_ps(em[pair]));
		_mm512_mask_storeu_ps(cur + 8 * k, m, v);
		add_to(acc, (k >> 1) & 1, m, v);
	}
	store_lane_sums(acc, lane_sum);
}

void dip_merge(const float* state_sum, float* cur, const unsigned char* row, uint32_t K, float a, float b,
               const float* em0, const float* em1, float* lane_sum) {
	const __m512 ve0 = twice(em0), ve1 = twice(em1);
	// States k, k+1 (only k when m is 0x00FF).
	auto value = [&](uint32_t k, bool pair) {
		const __m512 v = select_em2(row, k, pair, ve0, ve1);
		if (!state_sum) return v;
		const float m0 = state_sum[k] * a + b, m1 = pair ? state_sum[k + 1] * a + b : 0.0f;
		return _mm512_mul_ps(v, _mm512_mask_blend_ps(0xFF00, _mm512_set1_ps(m0), _mm512_set1_ps(m1)));
	};
	__m512 acc[2] = {_mm512_setzero_ps(), _mm512_setzero_ps()};
	uint32_t k = 0;
	for (; k + 4 <= K; k += 4)
		for (int i = 0; i < 2; i++) {
			const __m512 v = value(k + 2 * i, true);
			_mm512_storeu_ps(cur + 8 * (k + 2 * i), v);
			acc[i] = _mm512_add_ps(acc[i], v);
		}
	for (; k < K; k += 2) {
		const bool pair = k + 2 <= K;
		const __mmask16 m = pair ? (__mmask16)0xFFFF : (__mmask16)0x00FF;
		const __m512 v = value(k, pair);
		_mm512_mask_storeu_ps(cur + 8 * k, m, v);
		add_to(acc, (k >> 1) & 1, m, v);
	}
	store_lane_sums(acc, lane_sum);
}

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

const hmm_kernels hmm_kernels_avx512 = {"avx512",  hap_forward,         hap_backward, dip_run,
                                        dip_merge, avx2_dip_state_sums, state_row,    avx2_dip_segment};
