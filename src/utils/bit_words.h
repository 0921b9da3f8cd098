#ifndef VESTRIX_BIT_WORDS_H
#define VESTRIX_BIT_WORDS_H

#include <cstdint>

// 64 x 64 bit transpose in place: bit i of a[j] moves to bit j of a[i].
// Off-diagonal blocks of 32, 16, ..., 1 bits swapped in turn.
inline void transpose64(uint64_t a[64]) {
	uint64_t m = 0x00000000FFFFFFFFull;
	for (unsigned j = 32; j; j >>= 1, m ^= m << j)
		for (unsigned k = 0; k < 64; k = ((k | j) + 1) & ~j) {
			const uint64_t t = ((a[k] >> j) ^ a[k | j]) & m;
			a[k] ^= t << j;
			a[k | j] ^= t;
		}
}

// Bytes of a matrix row hold 8 haplotypes, the first in the top bit: the 64
// haplotypes of 8 bytes from p, haplotype i as bit i.
inline uint64_t haplotype_word(const unsigned char* p) {
	uint64_t x = 0;
	for (int b = 0; b < 8; b++) x |= (uint64_t)p[b] << (8 * b);
	x = ((x >> 1) & 0x5555555555555555ull) | ((x & 0x5555555555555555ull) << 1);
	x = ((x >> 2) & 0x3333333333333333ull) | ((x & 0x3333333333333333ull) << 2);
	return ((x >> 4) & 0x0F0F0F0F0F0F0F0Full) | ((x & 0x0F0F0F0F0F0F0F0Full) << 4);
}

// Bit count without the library call of a build for any x86-64.
inline uint32_t bit_count64(uint64_t x) {
	x = x - ((x >> 1) & 0x5555555555555555ull);
	x = (x & 0x3333333333333333ull) + ((x >> 2) & 0x3333333333333333ull);
	x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0Full;
	return (uint32_t)((x * 0x0101010101010101ull) >> 56);
}

#endif
