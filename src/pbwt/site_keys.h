#ifndef VESTRIX_SITE_KEYS_H
#define VESTRIX_SITE_KEYS_H

#include <cstdint>

#include "haplotype_matrix_view.h"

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

// The alleles of up to 8 consecutive sites per haplotype, as the keys a PBWT
// step sorts by: for the haplotypes of row bytes from .. to-1, key[h] bit i
// is the allele of h at site first + i (i < b, b <= 8), the last site the
// most significant.
void make_site_keys(const haplotype_matrix_view& M, uint64_t first, int b, unsigned char* key, uint64_t from,
                    uint64_t to);

#endif
