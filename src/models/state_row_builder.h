#ifndef VESTRIX_STATE_ROW_BUILDER_H
#define VESTRIX_STATE_ROW_BUILDER_H

#include <cstdint>
#include <vector>

#include "haplotype_matrix_view.h"
#include "hmm_kernels.h"
#include "state_row_sources.h"

class haplotype_set;

// The state rows of one sample: per site, the alleles of the K states packed
// into a row, each row from the cheapest source the haplotype set keeps (a
// transpose of the states' haplotype-major words at the copied sites, the
// minor-allele list where few carry it, a gather of the states' bits from the
// matrix row otherwise), and the sample's own alleles. One per worker: it
// keeps its scratch between samples.
class state_row_builder {
public:
	const hmm_kernels* kernels;

	state_row_builder();
	// Rows for states (ascending, at least one) and the sample's haplotypes:
	// row i of rows (row_bytes = ceil(K/8) bytes each, grown as needed) for
	// poly_sites[i], the sites where the states and the sample's own alleles
	// are not all alike; the others to mono_sites (a monomorphic site leaves
	// its row to the next site); first_state_allele per site.
	void build(const haplotype_set& H, int sample, const std::vector<int>& states, std::vector<unsigned char>& rows,
	           std::vector<bool>& first_state_allele, std::vector<unsigned int>& poly_sites,
	           std::vector<unsigned int>& mono_sites);

private:
	std::vector<uint32_t> state_byte;  // byte of states[k] inside a matrix row
	std::vector<uint32_t> state_bit;   // its bit, 0 the most significant
	std::vector<int> state_of_hap;     // per haplotype, its state number or -1
	std::vector<uint64_t> state_set;   // per haplotype, a bit: a state or not
	uint32_t first_byte, last_byte;    // of the states' bytes
	// The states' places in a matrix row, their marks, and their words in
	// the reference copy; state_of_hap and state_set are cleared after the rows.
	void placeStates(const haplotype_matrix_view& M, const state_row_sources& S, const std::vector<int>& states);
	// Rows of the copied sites, made copy_batch at a time by transposing the
	// states' words: per copied site of the batch, one word per 64 states.
	static constexpr uint64_t copy_batch = 512;
	std::vector<const uint64_t*> state_words;  // per state, its copied words; null for a target
	std::vector<uint64_t> copy_rows;
	void copiedRows(const state_row_sources& S, const std::vector<int>& states, uint64_t n_ref_hap,
	                uint64_t first_word, uint32_t groups);
	// Packs the row of site l from its minor-allele list; returns the number
	// of states carrying ALT.
	uint32_t listedStateRow(const state_row_sources& S, uint64_t l, uint32_t K, unsigned char* out) const;
};

#endif
