#ifndef VESTRIX_SITE_KEYS_H
#define VESTRIX_SITE_KEYS_H

#include <cstdint>

#include "bit_words.h"
#include "haplotype_matrix_view.h"

// The alleles of up to 8 consecutive sites per haplotype, as the keys a PBWT
// step sorts by: for the haplotypes of row bytes from .. to-1, key[h] bit i
// is the allele of h at site first + i (i < b, b <= 8), the last site the
// most significant.
void make_site_keys(const haplotype_matrix_view& M, uint64_t first, int b, unsigned char* key, uint64_t from,
                    uint64_t to);

#endif
