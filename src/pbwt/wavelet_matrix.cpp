#include "wavelet_matrix.h"

#include "bit_words.h"

#include <algorithm>
#include <cassert>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

// The plain x86-64 build has no popcount instruction: queries take the bit
// trick unless the processor has one (then a copy compiled for it), and the
// counts are the same either way.
#if defined(__x86_64__) && !defined(__POPCNT__)
#define VESTRIX_WM_DISPATCH 1
#endif

template <bool Instruction>
static inline __attribute__((always_inline)) uint32_t popcount64(uint64_t x) {
#ifdef VESTRIX_WM_DISPATCH
	if (!Instruction) return bit_count64(x);
#endif
	return (uint32_t)__builtin_popcountll(x);
}

static bool has_popcount_instruction() {
#ifdef VESTRIX_WM_DISPATCH
	static const bool has = [] {
		__builtin_cpu_init();
		return __builtin_cpu_supports("popcnt") != 0;
	}();
	return has;
#else
	return false;
#endif
}

// Bit b of in[0..count-1] (count at most 64), in[j] giving bit j.
static inline uint64_t bit_word(const uint32_t* in, uint32_t count, int b) {
	uint64_t word = 0;
#ifdef __SSE2__
	if (count == 64) {
		// Bit b moved to the sign, where movemask takes four at once.
		const __m128i shift = _mm_cvtsi32_si128(31 - b);
		for (int j = 0; j < 64; j += 4) {
			const __m128i x = _mm_sll_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + j)), shift);
			word |= (uint64_t)(uint32_t)_mm_movemask_ps(_mm_castsi128_ps(x)) << j;
		}
		return word;
	}
#endif
	for (uint32_t j = 0; j < count; j++) word |= (uint64_t)((in[j] >> b) & 1) << j;
	return word;
}

wavelet_matrix::wavelet_matrix()
	: n_values(0), n_bits(1), stride(1), zeros(), popcount_instruction(has_popcount_instruction()) {
	blocks.assign(1, block{0, 0, 0});
}

void wavelet_matrix::build(const uint32_t* v, uint32_t n, int bits) {
	assert(bits >= 1 && bits <= 32);
	n_values = n;
	n_bits = bits;
	stride = n / 64 + 1;
	blocks.resize((size_t)stride * bits);
	order[0].resize(n);
	order[1].resize(n);
	const uint32_t* in = v;
	for (int l = 0; l < bits; l++) {
		const int b = bits - 1 - l;
		block* level = &blocks[(size_t)l * stride];
		uint32_t o = 0;
		for (uint32_t w = 0; w < stride; w++) {
			const uint64_t word = bit_word(in + 64 * w, std::min(64u, n - 64 * w), b);
			level[w] = block{word, o, 0};
			o += popcount64<false>(word);
		}
		zeros[l] = n - o;
		if (l == bits - 1) break;
		// Stable split into the other buffer, a word at a time from its set
		// and clear bits: no branch on single values, whose bits a
		// permutation makes unpredictable.
		uint32_t* to_zero = order[l & 1].data();
		uint32_t* to_one = to_zero + zeros[l];
		for (uint32_t w = 0; w < stride; w++) {
			const uint32_t* from = in + 64 * w;
			const uint32_t count = std::min(64u, n - 64 * w);
			uint64_t one = level[w].word;
			uint64_t zero = ~one & (count == 64 ? ~0ull : (1ull << count) - 1);
			for (; zero; zero &= zero - 1) *to_zero++ = from[__builtin_ctzll(zero)];
			for (; one; one &= one - 1) *to_one++ = from[__builtin_ctzll(one)];
		}
		in = order[l & 1].data();
	}
}

uint32_t wavelet_matrix::size() const { return n_values; }

// The queries, for either popcount, over the matrix's blocks (Block). At each
// level a range [s, e) becomes the range of its zeros or of its ones in the
// level below.
template <bool Instruction, typename Block>
static inline __attribute__((always_inline)) uint32_t ones_before(const Block* level, uint32_t i) {
	const Block& k = level[i >> 6];
	return k.before + popcount64<Instruction>(k.word & ((1ull << (i & 63)) - 1));
}

template <bool Instruction, typename Block>
static inline __attribute__((always_inline)) uint32_t count_less(const Block* level, uint32_t stride,
		const uint32_t* zeros, int bits, uint32_t s, uint32_t e, uint32_t x) {
	uint32_t count = 0;
	for (int l = 0; l < bits && s < e; l++, level += stride) {
		const uint32_t os = ones_before<Instruction>(level, s), oe = ones_before<Instruction>(level, e);
		if ((x >> (bits - 1 - l)) & 1) {
			count += (e - oe) - (s - os);
			s = zeros[l] + os;
			e = zeros[l] + oe;
		} else {
			s -= os;
			e -= oe;
		}
	}
	return count;
}

template <bool Instruction, typename Block>
static inline __attribute__((always_inline)) uint32_t kth_smallest(const Block* level, uint32_t stride,
		const uint32_t* zeros, int bits, uint32_t s, uint32_t e, uint32_t k) {
	uint32_t value = 0;
	for (int l = 0; l < bits; l++, level += stride) {
		const uint32_t os = ones_before<Instruction>(level, s), oe = ones_before<Instruction>(level, e);
		const uint32_t below = (e - oe) - (s - os);
		if (k < below) {
			s -= os;
			e -= oe;
		} else {
			k -= below;
			s = zeros[l] + os;
			e = zeros[l] + oe;
			value |= 1u << (bits - 1 - l);
		}
	}
	return value;
}

#ifdef VESTRIX_WM_DISPATCH
template <typename Block>
__attribute__((target("popcnt"))) static uint32_t count_less_popcnt(const Block* level, uint32_t stride,
		const uint32_t* zeros, int bits, uint32_t s, uint32_t e, uint32_t x) {
	return count_less<true>(level, stride, zeros, bits, s, e, x);
}

template <typename Block>
__attribute__((target("popcnt"))) static uint32_t kth_smallest_popcnt(const Block* level, uint32_t stride,
		const uint32_t* zeros, int bits, uint32_t s, uint32_t e, uint32_t k) {
	return kth_smallest<true>(level, stride, zeros, bits, s, e, k);
}
#endif

uint32_t wavelet_matrix::countLess(uint32_t s, uint32_t e, uint32_t x) const {
	assert(s <= e && e <= n_values);
	if (s >= e) return 0;
	if (n_bits < 32 && (x >> n_bits) != 0) return e - s;
#ifdef VESTRIX_WM_DISPATCH
	if (popcount_instruction) return count_less_popcnt(blocks.data(), stride, zeros, n_bits, s, e, x);
#endif
	return count_less<false>(blocks.data(), stride, zeros, n_bits, s, e, x);
}

uint32_t wavelet_matrix::kthSmallest(uint32_t s, uint32_t e, uint32_t k) const {
	assert(s < e && e <= n_values && k < e - s);
#ifdef VESTRIX_WM_DISPATCH
	if (popcount_instruction) return kth_smallest_popcnt(blocks.data(), stride, zeros, n_bits, s, e, k);
#endif
	return kth_smallest<false>(blocks.data(), stride, zeros, n_bits, s, e, k);
}
