#ifndef VESTRIX_HAPLOTYPE_MATRIX_VIEW_H
#define VESTRIX_HAPLOTYPE_MATRIX_VIEW_H

#include <cstdint>

// Read-only view of a haplotype bit matrix: one row per site, reference
// haplotypes then target haplotypes, the first haplotype of a byte in its top
// bit. generation changes whenever the matrix is changed other than by the
// writes of the target columns between iterations: what is derived from the
// matrix keeps the generation it was built from.
struct haplotype_matrix_view {
	const unsigned char* data;
	uint64_t row_bytes;  // bytes per site row
	uint64_t bytes;      // whole matrix, rows past n_site included
	uint64_t n_site;
	uint64_t n_hap;
	uint64_t n_ref_hap;
	uint64_t n_target_hap;
	uint64_t generation;

	const unsigned char* row(uint64_t site) const { return data + site * row_bytes; }
	bool allele(uint64_t site, uint64_t hap) const {
		return (data[site * row_bytes + (hap >> 3)] >> (7 - (hap & 7))) & 1;
	}
};

#endif
