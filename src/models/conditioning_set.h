#ifndef VESTRIX_CONDITIONING_SET_H
#define VESTRIX_CONDITIONING_SET_H

#include <cstdint>
#include <memory>
#include <vector>

#include "haplotype_set.h"
#include "shuffle.h"
#include "state_row_builder.h"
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
	state_row_builder row_builder;
	// Genetic position per site in one array (reading them through every site's
	// variant object missed the cache at each polymorphic site of each sample);
	// copied on first use, or shared with another set.
	std::shared_ptr<const std::vector<double>> site_cM;
	const std::vector<double>& positions();
};

#endif
