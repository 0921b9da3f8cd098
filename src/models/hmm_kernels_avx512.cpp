// AVX-512 kernels: 16 states per vector for the haploid model, two states
// (8 lanes each) per vector for the diplotype model; the masks come straight
// from the packed allele rows. Compiled with AVX-512 F/BW/DQ/VL flags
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

inline bool allele(const unsigned char* row, uint32_t k) { return (row[k >> 3] >> (k & 7)) & 1; }

// Fixed-order sum of the 16 lanes (pairwise tree).
inline float hsum(__m512 v) {
	alignas(64) float x[16];
	_mm512_store_ps(x, v);
	for (int w = 8; w >= 1; w >>= 1)
		for (int i = 0; i < w; i++) x[i] += x[i + w];
	return x[0];
}

float hap_forward(const float* prev, float* cur, const unsigned char* row, uint32_t K, float st, float sw, float e0,
                  float e1) {
	const __m512 vst = _mm512_set1_ps(st), vsw = _mm512_set1_ps(sw);
	const __m512 ve0 = _mm512_set1_ps(e0), ve1 = _mm512_set1_ps(e1);
	__m512 acc0 = _mm512_setzero_ps(), acc1 = _mm512_setzero_ps();
	uint32_t k = 0;
	if (prev) {
		for (; k + 32 <= K; k += 32) {
			const __m512 ea = _mm512_mask_blend_ps(mask16(row, k), ve0, ve1);
			const __m512 eb = _mm512_mask_blend_ps(mask16(row, k + 16), ve0, ve1);
			// cur = (prev*st + sw) * e
			const __m512 va = _mm512_mul_ps(_mm512_fmadd_ps(_mm512_loadu_ps(prev + k), vst, vsw), ea);
			const __m512 vb = _mm512_mul_ps(_mm512_fmadd_ps(_mm512_loadu_ps(prev + k + 16), vst, vsw), eb);
			_mm512_storeu_ps(cur + k, va);
			_mm512_storeu_ps(cur + k + 16, vb);
			acc0 = _mm512_add_ps(acc0, va);
			acc1 = _mm512_add_ps(acc1, vb);
		}
		for (; k + 16 <= K; k += 16) {
			const __m512 e = _mm512_mask_blend_ps(mask16(row, k), ve0, ve1);
			const __m512 v = _mm512_mul_ps(_mm512_fmadd_ps(_mm512_loadu_ps(prev + k), vst, vsw), e);
			_mm512_storeu_ps(cur + k, v);
			acc0 = _mm512_add_ps(acc0, v);
		}
	} else {
		for (; k + 16 <= K; k += 16) {
			const __m512 v = _mm512_mul_ps(vsw, _mm512_mask_blend_ps(mask16(row, k), ve0, ve1));
			_mm512_storeu_ps(cur + k, v);
			acc0 = _mm512_add_ps(acc0, v);
		}
	}
	float sum = hsum(_mm512_add_ps(acc0, acc1));
	for (; k < K; k++) {
		const float e = allele(row, k) ? e1 : e0;
		cur[k] = prev ? (prev[k] * st + sw) * e : sw * e;
		sum += cur[k];
	}
	return sum;
}

void hap_backward(float* B, const float* alpha, const unsigned char* row_next, const unsigned char* row_cur,
                  uint32_t K, float f0, float f1, float t, float* sums) {
	const __m512 vf0 = _mm512_set1_ps(f0), vf1 = _mm512_set1_ps(f1), vt = _mm512_set1_ps(t);
	__m512 sb0 = _mm512_setzero_ps(), sb1 = _mm512_setzero_ps();
	__m512 sab0 = _mm512_setzero_ps(), sab1 = _mm512_setzero_ps();
	uint32_t k = 0;
	for (; k + 16 <= K; k += 16) {
		const __mmask16 mc = mask16(row_cur, k);
		// B = f*B + t; B and alpha*B added to the sums of the state's allele here
		const __m512 b = _mm512_fmadd_ps(_mm512_mask_blend_ps(mask16(row_next, k), vf0, vf1), _mm512_loadu_ps(B + k), vt);
		_mm512_storeu_ps(B + k, b);
		const __m512 ab = _mm512_mul_ps(_mm512_loadu_ps(alpha + k), b);
		sb1 = _mm512_mask_add_ps(sb1, mc, sb1, b);
		sb0 = _mm512_mask_add_ps(sb0, (__mmask16)~mc, sb0, b);
		sab1 = _mm512_mask_add_ps(sab1, mc, sab1, ab);
		sab0 = _mm512_mask_add_ps(sab0, (__mmask16)~mc, sab0, ab);
	}
	float sb[2] = {hsum(sb0), hsum(sb1)};
	float sab[2] = {hsum(sab0), hsum(sab1)};
	for (; k < K; k++) {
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

// Lanes 0-7 take state k's emissions, lanes 8-15 those of state k+1.
inline __m512 select_em2(const unsigned char* row, uint32_t k, __m512 em0, __m512 em1) {
	const unsigned int m = (allele(row, k) ? 0x00FFu : 0u) | (allele(row, k + 1) ? 0xFF00u : 0u);
	return _mm512_mask_blend_ps((__mmask16)m, em0, em1);
}

inline __m512 twice(const float* v8) {
	alignas(64) float x[16];
	for (int i = 0; i < 16; i++) x[i] = v8[i & 7];
	return _mm512_load_ps(x);
}

// lane_sum[x] = (even states + odd states) + the last state of an odd K.
inline void store_lane_sums(__m512 acc, __m256 tail, float* lane_sum) {
	alignas(64) float x[16];
	alignas(32) float t[8];
	_mm512_store_ps(x, acc);
	_mm256_store_ps(t, tail);
	for (int i = 0; i < 8; i++) lane_sum[i] = (x[i] + x[i + 8]) + t[i];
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
	__m256 tail = _mm256_setzero_ps();
	uint32_t k = 0;
	for (; k + 8 <= K; k += 8) {
		const unsigned int byte = row[k >> 3];
		const float* p = prev + 8 * k;
		float* c = cur + 8 * k;
#pragma GCC unroll 4
		for (int i = 0; i < 4; i++) {
			// cur[k+2i..k+2i+1][.] = (prev*a + b) * em
			const __m512 e = _mm512_load_ps(em[(byte >> (2 * i)) & 3]);
			const __m512 v = _mm512_mul_ps(_mm512_fmadd_ps(_mm512_loadu_ps(p + 16 * i), va, vb), e);
			_mm512_storeu_ps(c + 16 * i, v);
			acc[i & 1] = _mm512_add_ps(acc[i & 1], v);
		}
	}
	for (; k + 2 <= K; k += 2) {
		const __m512 v = _mm512_mul_ps(_mm512_fmadd_ps(_mm512_loadu_ps(prev + 8 * k), va, vb), select_em2(row, k, twice(em0), twice(em1)));
		_mm512_storeu_ps(cur + 8 * k, v);
		acc[0] = _mm512_add_ps(acc[0], v);
	}
	if (k < K) {
		const __m256 e = allele(row, k) ? _mm256_loadu_ps(em1) : _mm256_loadu_ps(em0);
		const __m256 v = _mm256_mul_ps(
			_mm256_fmadd_ps(_mm256_loadu_ps(prev + 8 * k), _mm256_set1_ps(a), _mm256_loadu_ps(b)), e);
		_mm256_storeu_ps(cur + 8 * k, v);
		tail = v;
	}
	store_lane_sums(_mm512_add_ps(acc[0], acc[1]), tail, lane_sum);
}

void dip_merge(const float* state_sum, float* cur, const unsigned char* row, uint32_t K, float a, float b,
               const float* em0, const float* em1, float* lane_sum) {
	const __m512 ve0 = twice(em0), ve1 = twice(em1);
	__m512 acc = _mm512_setzero_ps();
	__m256 tail = _mm256_setzero_ps();
	uint32_t k = 0;
	for (; k + 2 <= K; k += 2) {
		__m512 v = select_em2(row, k, ve0, ve1);
		if (state_sum) {
			const float m0 = state_sum[k] * a + b, m1 = state_sum[k + 1] * a + b;
			v = _mm512_mul_ps(v, _mm512_mask_blend_ps(0xFF00, _mm512_set1_ps(m0), _mm512_set1_ps(m1)));
		}
		_mm512_storeu_ps(cur + 8 * k, v);
		acc = _mm512_add_ps(acc, v);
	}
	if (k < K) {
		__m256 v = allele(row, k) ? _mm256_loadu_ps(em1) : _mm256_loadu_ps(em0);
		if (state_sum) v = _mm256_mul_ps(v, _mm256_set1_ps(state_sum[k] * a + b));
		_mm256_storeu_ps(cur + 8 * k, v);
		tail = v;
	}
	store_lane_sums(acc, tail, lane_sum);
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
