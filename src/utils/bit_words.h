#ifndef VESTRIX_BIT_WORDS_H
#define VESTRIX_BIT_WORDS_H

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// Words of 64 bits holding 64 columns (haplotypes, sites) in one of two
// orders: least significant bit first (column i is bit i) or most
// significant bit first (column i is bit 63 - i, the order of the bytes of a
// matrix row read as one big-endian number).

// 8 x 8 bit transpose: bit c of byte r moves to bit r of byte c.
inline uint64_t transpose8(uint64_t x) {
	uint64_t t;
	t = (x ^ (x >> 7)) & 0x00AA00AA00AA00AAull;
	x = x ^ t ^ (t << 7);
	t = (x ^ (x >> 14)) & 0x0000CCCC0000CCCCull;
	x = x ^ t ^ (t << 14);
	t = (x ^ (x >> 28)) & 0x00000000F0F0F0F0ull;
	x = x ^ t ^ (t << 28);
	return x;
}

// 64 x 64 bit transpose in place, least significant bit first: bit i of a[j]
// moves to bit j of a[i]. Off-diagonal blocks of 32, 16, ..., 1 bits swapped
// in turn.
inline void transpose64_lsb_first(uint64_t a[64]) {
	uint64_t m = 0x00000000FFFFFFFFull;
	for (unsigned j = 32; j; j >>= 1, m ^= m << j)
		for (unsigned k = 0; k < 64; k = ((k | j) + 1) & ~j) {
			const uint64_t t = ((a[k] >> j) ^ a[k | j]) & m;
			a[k] ^= t << j;
			a[k | j] ^= t;
		}
}

// 64 x 64 bit transpose in place, most significant bit first: bit 63 - i of
// a[j] moves to bit 63 - j of a[i]. By rounds that swap the j x j blocks off
// the diagonal of every 2j x 2j block. The rounds commute; the vector form
// holds rows i and i + 32 in one register, so that the round of 32 is a
// shuffle of its halves.
namespace bit_words_detail {
#if defined(__SSE2__)
template <int j>
inline void transpose_round(__m128i* v, __m128i m) {
	for (int k0 = 0; k0 < 32; k0 += 2 * j)
		for (int k = k0; k < k0 + j; k++) {
			const __m128i t = _mm_and_si128(_mm_xor_si128(v[k], _mm_srli_epi64(v[k + j], j)), m);
			v[k] = _mm_xor_si128(v[k], t);
			v[k + j] = _mm_xor_si128(v[k + j], _mm_slli_epi64(t, j));
		}
}
#else
template <int j>
inline void transpose_round(uint64_t* a, uint64_t m) {
	for (int k0 = 0; k0 < 64; k0 += 2 * j)
		for (int k = k0; k < k0 + j; k++) {
			const uint64_t t = (a[k] ^ (a[k + j] >> j)) & m;
			a[k] ^= t;
			a[k + j] ^= t << j;
		}
}
#endif
}  // namespace bit_words_detail

#if defined(__SSE2__)
inline void transpose64_msb_first(uint64_t* a) {
	using bit_words_detail::transpose_round;
	__m128i v[32];
	for (int i = 0; i < 32; i++)
		v[i] = _mm_shuffle_epi32(_mm_set_epi64x((long long)a[i + 32], (long long)a[i]), _MM_SHUFFLE(0, 2, 1, 3));
	transpose_round<16>(v, _mm_set1_epi64x(0x0000FFFF0000FFFFll));
	transpose_round<8>(v, _mm_set1_epi64x(0x00FF00FF00FF00FFll));
	transpose_round<4>(v, _mm_set1_epi64x(0x0F0F0F0F0F0F0F0Fll));
	transpose_round<2>(v, _mm_set1_epi64x(0x3333333333333333ll));
	transpose_round<1>(v, _mm_set1_epi64x(0x5555555555555555ll));
	for (int i = 0; i < 32; i++) {
		_mm_storel_epi64(reinterpret_cast<__m128i*>(a + i), v[i]);
		_mm_storel_epi64(reinterpret_cast<__m128i*>(a + i + 32), _mm_unpackhi_epi64(v[i], v[i]));
	}
}
#else
inline void transpose64_msb_first(uint64_t* a) {
	using bit_words_detail::transpose_round;
	transpose_round<32>(a, 0x00000000FFFFFFFFull);
	transpose_round<16>(a, 0x0000FFFF0000FFFFull);
	transpose_round<8>(a, 0x00FF00FF00FF00FFull);
	transpose_round<4>(a, 0x0F0F0F0F0F0F0F0Full);
	transpose_round<2>(a, 0x3333333333333333ull);
	transpose_round<1>(a, 0x5555555555555555ull);
}
#endif

// Bytes of a matrix row hold 8 haplotypes, the first in the top bit: the 64
// haplotypes of 8 bytes from p, least significant bit first.
inline uint64_t haplotype_word(const unsigned char* p) {
	uint64_t x = 0;
	for (int b = 0; b < 8; b++) x |= (uint64_t)p[b] << (8 * b);
	x = ((x >> 1) & 0x5555555555555555ull) | ((x & 0x5555555555555555ull) << 1);
	x = ((x >> 2) & 0x3333333333333333ull) | ((x & 0x3333333333333333ull) << 2);
	return ((x >> 4) & 0x0F0F0F0F0F0F0F0Full) | ((x & 0x0F0F0F0F0F0F0F0Full) << 4);
}

// The same 64 haplotypes most significant bit first, of the `available`
// bytes from p when fewer than 8 (the missing ones 0).
inline uint64_t row_word_msb_first(const unsigned char* p, uint64_t available) {
	uint64_t v = 0;
	if (available >= 8) {
		std::memcpy(&v, p, 8);
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
		v = __builtin_bswap64(v);
#endif
		return v;
	}
	for (uint64_t i = 0; i < available; i++) v |= (uint64_t)p[i] << (56 - 8 * i);
	return v;
}

// Bit count without the library call of a build for any x86-64.
inline uint32_t bit_count64(uint64_t x) {
	x = x - ((x >> 1) & 0x5555555555555555ull);
	x = (x & 0x3333333333333333ull) + ((x >> 2) & 0x3333333333333333ull);
	x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0Full;
	return (uint32_t)((x * 0x0101010101010101ull) >> 56);
}

#endif
