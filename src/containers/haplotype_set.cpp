#include "haplotype_set.h"

#include <numeric>

#include "genotype_set.h"
#include "string_utils.h"
#include "timer.h"
#include "verbose.h"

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

void haplotype_set::updateHaplotypes(const genotype_set& G) {
	tac.mark();
	for (size_t i = 0; i < G.genotypes.size(); i++) {
		const genotype* g = G.genotypes[i];
		const uint64_t c = n_ref_hap + (uint64_t)target_first_hap[i];
		for (uint64_t l = 0; l < n_site; l++) {
			setAllele(l, c, g->H0[l]);
			if (g->ploidy > 1) setAllele(l, c + 1, g->H1[l]);
		}
	}
	vrb.bullet("HAP update (" + stb.str(tac.seconds_since_mark(), 2) + "s)");
}

void haplotype_set::initPositionalBurrowWheelerTransform(int depth, int modulo) {
	// A selection happens where (offset + site) mod modulo is 0: needs a modulo of 1 or more.
	if (modulo < 1) vrb.error("The PBWT modulo must be at least 1, not " + std::to_string(modulo));
	pbwt_depth = depth;
	pbwt_modulo = modulo;
	pbwt_neighbours.assign(n_target_hap, std::vector<int>());
	pbwt_order.assign(n_hap, 0);
	pbwt_rank.assign(n_target_hap, 0);
}

void haplotype_set::updatePositionalBurrowWheelerTransform(random_number_generator& R, const rand_source& draw) {
	tac.mark();
	const int offset = (int)R.uniform_int(0, (uint32_t)(pbwt_modulo - 1));

	pbwt_order.resize(n_hap);
	std::iota(pbwt_order.begin(), pbwt_order.end(), 0);
	rand_shuffle(pbwt_order, draw);

	const int depth = pbwt_depth > 0 ? pbwt_depth : 0;
	pbwt_last_neighbour.assign(n_target_hap * 2 * (size_t)depth, -1);
	pbwt_neighbours.resize(n_target_hap);
	for (std::vector<int>& list : pbwt_neighbours) list.clear();
	pbwt_rank.resize(n_target_hap);
	pbwt_ones.resize(n_hap);

	const uint64_t row_bytes = row_bits >> 3;
	int* order = pbwt_order.data();
	int* ones = pbwt_ones.data();
	const int nh = (int)n_hap;
	for (uint64_t l = 0; l < n_site; l++) {
		// Stable partition by the allele at l: after it, haplotypes sharing the
		// longest run of alleles ending at l stand next to each other.
		const unsigned char* row = &hap_matrix[l * row_bytes];
		// Rows are read in random byte order: fetch them a few sites ahead.
		if (l + 4 < n_site)
			for (uint64_t b = 0; b < row_bytes; b += 64) __builtin_prefetch(row + 4 * row_bytes + b);
		int z = 0, n1 = 0;
		for (int k = 0; k < nh; k++) {
			const int h = order[k];
			if ((row[h >> 3] >> (7 - (h & 7))) & 1)
				ones[n1++] = h;
			else
				order[z++] = h;
		}
		std::copy(ones, ones + n1, order + z);

		if ((offset + l) % (uint64_t)pbwt_modulo != 0) continue;
		for (int k = 0; k < nh; k++)
			if ((uint64_t)order[k] >= n_ref_hap) pbwt_rank[order[k] - n_ref_hap] = k;
		if (depth == 0) continue;

		for (uint64_t t = 0; t < n_target_hap; t++) {
			const int r = pbwt_rank[t];
			const int s = hap_to_sample[n_ref_hap + t];
			const bool in_zero_block = r < z;
			int* last = &pbwt_last_neighbour[t * 2 * (size_t)depth];
			std::vector<int>& found = pbwt_neighbours[t];
			// Upwards then downwards inside the block; the sample's own
			// haplotypes are passed over without using a slot.
			int j = 0;
			for (int k = r - 1; k >= 0 && (k < z) == in_zero_block && j < depth; k--) {
				const int h = order[k];
				if (hap_to_sample[h] == s) continue;
				if (last[j] != h) {
					last[j] = h;
					found.push_back(h);
				}
				j++;
			}
			j = 0;
			for (int k = r + 1; k < nh && (k < z) == in_zero_block && j < depth; k++) {
				const int h = order[k];
				if (hap_to_sample[h] == s) continue;
				if (last[depth + j] != h) {
					last[depth + j] = h;
					found.push_back(h);
				}
				j++;
			}
		}
	}
	vrb.bullet("PBWT building & selection (" + stb.str(tac.seconds_since_mark(), 2) + "s)");
}
