#ifndef VESTRIX_CONDITIONING_SET_H
#define VESTRIX_CONDITIONING_SET_H

#include <cstdint>
#include <memory>
#include <vector>

#include "haplotype_set.h"
#include "hmm_kernels.h"
#include "variant_map.h"

// The K conditioning haplotypes (states) of one target sample, the sites where
// they and the sample's own haplotypes are not all alike, one packed row of
// state alleles per such site, and the switch/stay probabilities between
// consecutive polymorphic sites. One set per worker thread, refilled per sample.
class conditioning_set {
public:
	const variant_map& variants;
	const haplotype_set& haplotypes;
	uint32_t n_hap;
	uint32_t n_site;
	int ne;
	std::vector<int> states;
	// Rows of row_bytes = ceil(K/8) bytes stored back to back, row i for
	// poly_sites[i]: bit k%8 of byte k/8 (least significant first) is the
	// allele of states[k]. A trailing row of a final monomorphic site may follow.
	std::vector<unsigned char> state_rows;
	uint32_t row_bytes;
	std::vector<bool> first_state_allele;
	std::vector<unsigned int> poly_sites;
	std::vector<unsigned int> mono_sites;
	uint32_t n_states;
	uint32_t n_poly;
	std::vector<float> t;
	std::vector<float> nt;
	float ed;
	float ee;
	// Integers of the state-cap shuffle: the global rng by default; the phasing
	// loop binds it to the generator of the sample at hand.
	rand_source draw;
	const hmm_kernels* kernels;

	conditioning_set(const variant_map& variants, const haplotype_set& haplotypes, uint32_t n_hap, uint32_t n_site,
	                 int ne, float ed, float ee);
	~conditioning_set();
	conditioning_set(const conditioning_set&) = delete;
	conditioning_set& operator=(const conditioning_set&) = delete;

	// States from the PBWT neighbours of the sample's haplotypes, capped at K,
	// then compact and the transition step.
	void selectPBWT(int sample, int K);
	// Rows, polymorphic and monomorphic sites from the current states; fatal
	// when there is no state.
	void compact(int sample);
	// Fills t and nt from the genetic distances between polymorphic sites.
	void updateTransitions();
	// Reads the genetic positions from other's array (built now if need be)
	// instead of a copy of its own: one array for all the worker threads.
	void sharePositions(conditioning_set& other);

	const unsigned char* row(uint32_t poly_index) const { return state_rows.data() + (size_t)poly_index * row_bytes; }
	bool stateAllele(uint32_t poly_index, uint32_t k) const { return (row(poly_index)[k >> 3] >> (k & 7)) & 1; }

private:
	std::vector<uint32_t> state_byte;  // byte of states[k] inside a matrix row
	std::vector<uint32_t> state_bit;   // its bit, 0 the most significant
	std::vector<int> state_of_hap;     // per haplotype, its state number or -1
	std::vector<uint64_t> state_set;   // per haplotype, a bit: a state or not
	// Rows of the sites the haplotype set copies, made copy_batch at a time by
	// transposing the states' words: per copied site of the batch, one word
	// per 64 states.
	static constexpr uint64_t copy_batch = 512;
	std::vector<const uint64_t*> state_words;  // per state, its copied words; null for a target
	std::vector<uint64_t> copy_rows;
	void copiedRows(uint64_t first_word, uint32_t groups);
	uint64_t targetCopiedWord(uint64_t target, uint64_t word) const;
	// Genetic position per site in one array (reading them through every site's
	// variant object missed the cache at each polymorphic site of each sample);
	// copied on first use, or shared with another set.
	std::shared_ptr<const std::vector<double>> site_cM;
	// Packs the state row of site l from the haplotype set's minor-allele list;
	// returns the number of states carrying ALT.
	uint32_t listedStateRow(uint64_t l, unsigned char* out) const;
	const std::vector<double>& positions();
};

#endif
