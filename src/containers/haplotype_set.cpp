#include "haplotype_set.h"

#include "genotype_set.h"

haplotype_set::haplotype_set()
	: n_site(0), n_hap(0), n_target_hap(0), n_ref_hap(0), matrix_bytes(0), row_bits(0), site_rows(0),
	  fploidy(2), max_ploidy(2), pbwt_depth(0), pbwt_modulo(0) {}

haplotype_set::~haplotype_set() {}

void haplotype_set::allocateMatrix() {
	row_bits = ((n_hap + 7) / 8) * 8;
	site_rows = ((n_site + 7) / 8) * 8;
	matrix_bytes = site_rows * row_bits / 8;
	hap_matrix.assign(matrix_bytes, 0);
}

void haplotype_set::updateHaplotypes(const genotype_set&) {}

void haplotype_set::initPositionalBurrowWheelerTransform(int depth, int modulo) {
	pbwt_depth = depth;
	pbwt_modulo = modulo;
}

void haplotype_set::updatePositionalBurrowWheelerTransform(random_number_generator&, const rand_source&) {}
