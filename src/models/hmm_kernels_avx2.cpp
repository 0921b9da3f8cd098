// AVX2 kernels: 8 states per vector for the haploid model, one state (its 8
// lanes) per vector for the diplotype model, in the canonical order of
// hmm_kernels.h (no FMA). Compiled with -mavx2 (flags.cmake) and only called
// after a run-time CPU check.
#include <immintrin.h>

#include "hmm_kernels.h"
#include "hmm_kernels_slots.h"

namespace {

// Byte of 8 state alleles -> per-lane all-ones mask where the allele is 1.
inline __m256 byte_mask(unsigned int byte) {
	const __m256i bits = _mm256_setr_epi32(1, 2, 4, 8, 16, 32, 64, 128);
	const __m256i v = _mm256_and_si256(_mm256_set1_epi32((int)byte), bits);
	return _mm256_castsi256_ps(_mm256_cmpeq_epi32(v, bits));
}

// lane_tree<8>: ((0+4)+(2+6)) + ((1+5)+(3+7)).
inline float hsum(__m256 v) {
	__m128 s = _mm_add_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1));
	s = _mm_add_ps(s, _mm_movehl_ps(s, s));
	s = _mm_add_ss(s, _mm_shuffle_ps(s, s, 1));
	return _mm_cvtss_f32(s);
}

inline bool allele(const unsigned char* row, uint32_t k) { return (row[k >> 3] >> (k & 7)) & 1; }

// All-ones in the first r lanes (r < 8): the tail past K is neither read nor written.
inline __m256i lane_mask(uint32_t r) {
	return _mm256_cmpgt_epi32(_mm256_set1_epi32((int)r), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
}

// Adds v to accumulator i of four; branches, not an index, keep them in registers.
inline void add_to(__m256& a0, __m256& a1, __m256& a2, __m256& a3, uint32_t i, __m256 v) {
	if (i == 0) a0 = _mm256_add_ps(a0, v);
	else if (i == 1) a1 = _mm256_add_ps(a1, v);
	else if (i == 2) a2 = _mm256_add_ps(a2, v);
	else a3 = _mm256_add_ps(a3, v);
}

template <bool first_row>
float hap_forward_rows(const float* prev, float* cur, const unsigned char* row, uint32_t K, float st, float sw,
                       float e0, float e1) {
	const __m256 vst = _mm256_set1_ps(st), vsw = _mm256_set1_ps(sw);
	const __m256 ve0 = _mm256_set1_ps(e0), ve1 = _mm256_set1_ps(e1);
	// cur = (prev*st + sw) * e, or sw * e on the first row; mul and add kept apart.
	auto value = [&](uint32_t k, __m256 p) {
		const __m256 e = _mm256_blendv_ps(ve0, ve1, byte_mask(row[k >> 3]));
		return first_row ? _mm256_mul_ps(vsw, e) : _mm256_mul_ps(_mm256_add_ps(_mm256_mul_ps(p, vst), vsw), e);
	};
	auto load = [&](uint32_t k) { return first_row ? _mm256_setzero_ps() : _mm256_loadu_ps(prev + k); };
	// 32 lanes: a<i> holds lanes 8i..8i+7, i.e. the states k with k/8 = i (mod 4).
	__m256 a0 = _mm256_setzero_ps(), a1 = _mm256_setzero_ps(), a2 = _mm256_setzero_ps(), a3 = _mm256_setzero_ps();
	uint32_t k = 0;
	for (; k + 32 <= K; k += 32) {
		const __m256 v0 = value(k, load(k)), v1 = value(k + 8, load(k + 8));
		const __m256 v2 = value(k + 16, load(k + 16)), v3 = value(k + 24, load(k + 24));
		_mm256_storeu_ps(cur + k, v0);
		_mm256_storeu_ps(cur + k + 8, v1);
		_mm256_storeu_ps(cur + k + 16, v2);
		_mm256_storeu_ps(cur + k + 24, v3);
		a0 = _mm256_add_ps(a0, v0);
		a1 = _mm256_add_ps(a1, v1);
		a2 = _mm256_add_ps(a2, v2);
		a3 = _mm256_add_ps(a3, v3);
	}
	for (; k + 8 <= K; k += 8) {
		const __m256 v = value(k, load(k));
		_mm256_storeu_ps(cur + k, v);
		add_to(a0, a1, a2, a3, (k >> 3) & 3, v);
	}
	if (k < K) {
		const __m256i m = lane_mask(K - k);
		const __m256 v = value(k, first_row ? _mm256_setzero_ps() : _mm256_maskload_ps(prev + k, m));
		_mm256_maskstore_ps(cur + k, m, v);
		add_to(a0, a1, a2, a3, (k >> 3) & 3, _mm256_and_ps(_mm256_castsi256_ps(m), v));
	}
	// Lane tree: x[i] += x[i+16], then x[i+8], then the 8-lane tree.
	return hsum(_mm256_add_ps(_mm256_add_ps(a0, a2), _mm256_add_ps(a1, a3)));
}

float hap_forward(const float* prev, float* cur, const unsigned char* row, uint32_t K, float st, float sw, float e0,
                  float e1) {
	return prev ? hap_forward_rows<false>(prev, cur, row, K, st, sw, e0, e1)
	            : hap_forward_rows<true>(prev, cur, row, K, st, sw, e0, e1);
}

// The four sums of hap_backward over 8 of its 16 lanes.
struct backward_sums {
	__m256 sb0 = _mm256_setzero_ps(), sb1 = _mm256_setzero_ps(), sab0 = _mm256_setzero_ps(), sab1 = _mm256_setzero_ps();
};

void hap_backward(float* B, const float* alpha, const unsigned char* row_next, const unsigned char* row_cur,
                  uint32_t K, float f0, float f1, float t, float* sums) {
	const __m256 vf0 = _mm256_set1_ps(f0), vf1 = _mm256_set1_ps(f1), vt = _mm256_set1_ps(t);
	// lo holds lanes 0-7, hi lanes 8-15: the states k with k/8 even, odd.
	backward_sums lo, hi;
	auto step = [&](uint32_t k, backward_sums& s, __m256 keep, __m256 b_in, __m256 a_in) {
		const __m256 f = _mm256_blendv_ps(vf0, vf1, byte_mask(row_next[k >> 3]));
		const __m256 mc = byte_mask(row_cur[k >> 3]);
		// B = f*B + t; B and alpha*B go to the sums of the state's allele here
		const __m256 b = _mm256_and_ps(keep, _mm256_add_ps(_mm256_mul_ps(f, b_in), vt));
		const __m256 ab = _mm256_mul_ps(a_in, b);
		s.sb1 = _mm256_add_ps(s.sb1, _mm256_and_ps(mc, b));
		s.sb0 = _mm256_add_ps(s.sb0, _mm256_andnot_ps(mc, b));
		s.sab1 = _mm256_add_ps(s.sab1, _mm256_and_ps(mc, ab));
		s.sab0 = _mm256_add_ps(s.sab0, _mm256_andnot_ps(mc, ab));
		return b;
	};
	const __m256 all = _mm256_castsi256_ps(_mm256_set1_epi32(-1));
	uint32_t k = 0;
	for (; k + 16 <= K; k += 16) {
		_mm256_storeu_ps(B + k, step(k, lo, all, _mm256_loadu_ps(B + k), _mm256_loadu_ps(alpha + k)));
		_mm256_storeu_ps(B + k + 8, step(k + 8, hi, all, _mm256_loadu_ps(B + k + 8), _mm256_loadu_ps(alpha + k + 8)));
	}
	bool in_hi = false;
	if (k + 8 <= K) {
		_mm256_storeu_ps(B + k, step(k, lo, all, _mm256_loadu_ps(B + k), _mm256_loadu_ps(alpha + k)));
		k += 8;
		in_hi = true;
	}
	if (k < K) {
		const __m256i m = lane_mask(K - k);
		const __m256 keep = _mm256_castsi256_ps(m);
		const __m256 b = step(k, in_hi ? hi : lo, keep, _mm256_maskload_ps(B + k, m), _mm256_maskload_ps(alpha + k, m));
		_mm256_maskstore_ps(B + k, m, b);
	}
	sums[0] = hsum(_mm256_add_ps(lo.sb0, hi.sb0));
	sums[1] = hsum(_mm256_add_ps(lo.sb1, hi.sb1));
	sums[2] = hsum(_mm256_add_ps(lo.sab0, hi.sab0));
	sums[3] = hsum(_mm256_add_ps(lo.sab1, hi.sab1));
}

// Partial p holds the states k = p (mod 4): (p0 + p2) + (p1 + p3).
inline __m256 combine_partials(const __m256* acc) {
	return _mm256_add_ps(_mm256_add_ps(acc[0], acc[2]), _mm256_add_ps(acc[1], acc[3]));
}

inline __m256 select_em(const unsigned char* row, uint32_t k, __m256 em0, __m256 em1) {
	const __m256 m = _mm256_castsi256_ps(_mm256_set1_epi32(-(int)allele(row, k)));
	return _mm256_blendv_ps(em0, em1, m);
}

void dip_run(const float* prev, float* cur, const unsigned char* row, uint32_t K, float a, const float* b,
             const float* em0, const float* em1, float* lane_sum) {
	const __m256 va = _mm256_set1_ps(a), vb = _mm256_loadu_ps(b);
	// Emission rows of a REF state (0-7) and an ALT state (8-15): picked by a load, not a blend.
	alignas(32) float em[16];
	_mm256_store_ps(em, _mm256_loadu_ps(em0));
	_mm256_store_ps(em + 8, _mm256_loadu_ps(em1));
	__m256 acc[4] = {_mm256_setzero_ps(), _mm256_setzero_ps(), _mm256_setzero_ps(), _mm256_setzero_ps()};
	uint32_t k = 0;
	for (; k + 8 <= K; k += 8) {
		const unsigned int byte = row[k >> 3];
		const float* p = prev + 8 * k;
		float* c = cur + 8 * k;
#pragma GCC unroll 8
		for (int i = 0; i < 8; i++) {
			// cur[k+i][.] = (prev[k+i][.]*a + b[.]) * em[allele][.]
			const __m256 e = _mm256_load_ps(em + 8 * ((byte >> i) & 1));
			const __m256 v = _mm256_mul_ps(_mm256_add_ps(_mm256_mul_ps(_mm256_loadu_ps(p + 8 * i), va), vb), e);
			_mm256_storeu_ps(c + 8 * i, v);
			acc[i & 3] = _mm256_add_ps(acc[i & 3], v);
		}
	}
	for (; k < K; k++) {
		const __m256 e = _mm256_load_ps(em + 8 * allele(row, k));
		const __m256 v = _mm256_mul_ps(_mm256_add_ps(_mm256_mul_ps(_mm256_loadu_ps(prev + 8 * k), va), vb), e);
		_mm256_storeu_ps(cur + 8 * k, v);
		add_to(acc[0], acc[1], acc[2], acc[3], k & 3, v);
	}
	_mm256_storeu_ps(lane_sum, combine_partials(acc));
}

void dip_merge(const float* state_sum, float* cur, const unsigned char* row, uint32_t K, float a, float b,
               const float* em0, const float* em1, float* lane_sum) {
	const __m256 ve0 = _mm256_loadu_ps(em0), ve1 = _mm256_loadu_ps(em1);
	auto value = [&](uint32_t k) {
		const __m256 v = select_em(row, k, ve0, ve1);
		return state_sum ? _mm256_mul_ps(v, _mm256_set1_ps(state_sum[k] * a + b)) : v;
	};
	__m256 acc[4] = {_mm256_setzero_ps(), _mm256_setzero_ps(), _mm256_setzero_ps(), _mm256_setzero_ps()};
	uint32_t k = 0;
	for (; k + 4 <= K; k += 4)
		for (int i = 0; i < 4; i++) {
			const __m256 v = value(k + i);
			_mm256_storeu_ps(cur + 8 * (k + i), v);
			acc[i] = _mm256_add_ps(acc[i], v);
		}
	for (int i = 0; k < K; k++, i++) {
		const __m256 v = value(k);
		_mm256_storeu_ps(cur + 8 * k, v);
		add_to(acc[0], acc[1], acc[2], acc[3], i, v);
	}
	_mm256_storeu_ps(lane_sum, combine_partials(acc));
}

uint32_t state_row(const unsigned char* mrow, const uint32_t* byte, const uint32_t* bit, uint32_t K,
                   unsigned char* out) {
	const __m256i base = _mm256_set1_epi32(24);
	uint32_t alt = 0, k = 0;
	for (; k + 8 <= K; k += 8) {
		// 32-bit loads at each state's byte; shifting left by 24 + bit puts the
		// allele (bit 7 - bit of the low byte) in the sign bit.
		const __m256i v = _mm256_i32gather_epi32((const int*)mrow, _mm256_loadu_si256((const __m256i*)(byte + k)), 1);
		const __m256i s = _mm256_add_epi32(base, _mm256_loadu_si256((const __m256i*)(bit + k)));
		const unsigned int packed = (unsigned int)_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_sllv_epi32(v, s)));
		out[k >> 3] = (unsigned char)packed;
		alt += (uint32_t)_mm_popcnt_u32(packed);
	}
	if (k < K) {
		unsigned int packed = 0;
		for (uint32_t i = 0; k + i < K; i++) packed |= (unsigned int)((mrow[byte[k + i]] >> (7 - bit[k + i])) & 1) << i;
		out[k >> 3] = (unsigned char)packed;
		alt += (uint32_t)_mm_popcnt_u32(packed);
	}
	return alt;
}

}  // namespace

// Also used by the AVX-512 table.
// The AVX-512 table takes these as they are: one state per vector runs faster
// there than two on CPUs that split 512-bit operations.
void avx2_dip_run(const float* prev, float* cur, const unsigned char* row, uint32_t K, float a, const float* b,
                  const float* em0, const float* em1, float* lane_sum) {
	dip_run(prev, cur, row, K, a, b, em0, em1, lane_sum);
}

void avx2_dip_merge(const float* state_sum, float* cur, const unsigned char* row, uint32_t K, float a, float b,
                    const float* em0, const float* em1, float* lane_sum) {
	dip_merge(state_sum, cur, row, K, a, b, em0, em1, lane_sum);
}

void avx2_dip_state_sums(const float* cur, uint32_t K, float* out) {
	for (uint32_t k = 0; k < K; k++) out[k] = hsum(_mm256_loadu_ps(cur + 8 * k));
}

void avx2_dip_segment(const float* alpha, const float* beta, uint32_t K, float nt, const float* c, float* M) {
	__m256 acc[8];
	for (int i = 0; i < 8; i++) acc[i] = _mm256_setzero_ps();
	const __m256 vnt = _mm256_set1_ps(nt), vc = _mm256_loadu_ps(c);
	alignas(32) float coef[8];
	for (uint32_t k = 0; k < K; k++) {
		// coef[a] = alpha[k][a]*nt + c[a]; M[a][.] += beta[k][.] * coef[a]
		_mm256_store_ps(coef, _mm256_add_ps(_mm256_mul_ps(_mm256_loadu_ps(alpha + 8 * k), vnt), vc));
		const __m256 vbeta = _mm256_loadu_ps(beta + 8 * k);
		for (int pa = 0; pa < 8; pa++)
			acc[pa] = _mm256_add_ps(acc[pa], _mm256_mul_ps(vbeta, _mm256_broadcast_ss(coef + pa)));
	}
	for (int pa = 0; pa < 8; pa++) _mm256_storeu_ps(M + 8 * pa, acc[pa]);
}


const hmm_kernels hmm_kernels_avx2 = {"avx2", hap_forward, hap_backward, dip_run, dip_merge,
                                      dip_run_slots_switch<slot_loops, dip_run>, dip_merge_slots_any,
                                      avx2_dip_state_sums, state_row, avx2_dip_segment, false};
