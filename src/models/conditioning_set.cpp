/*
 * Picks the conditioning states of one target sample and prepares what the diplotype model reads:
 * packed allele rows, polymorphic sites and transition probabilities. Selection ends by compacting
 * the states and then computing transitions, in that order, since transitions need the new
 * polymorphic sites. Genetic positions are cached and can be shared between sets.
 */
#include "conditioning_set.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "random_number_generator.h"
#include "verbose.h"

conditioning_set::conditioning_set(const variant_map& variants, const haplotype_set& haplotypes, uint32_t n_hap,
                                   uint32_t n_site, int ne, float ed, float ee)
	: variants(variants), haplotypes(haplotypes), n_hap(n_hap), n_site(n_site), ne(ne), row_bytes(0), n_states(0),
	  n_poly(0), ed(ed), ee(ee), draw([]() { return rng.shuffle_int(); }) {}

conditioning_set::~conditioning_set() {}

void conditioning_set::selectPBWT(int sample, int K) {
	states.clear();
	const int f = haplotypes.target_first_hap[sample];
	const std::vector<int>& first = haplotypes.pbwt_neighbours[f];
	states.insert(states.end(), first.begin(), first.end());
	if (haplotypes.target_ploidy[sample] > 1) {
		const std::vector<int>& second = haplotypes.pbwt_neighbours[f + 1];
		states.insert(states.end(), second.begin(), second.end());
	}
	// std::unique drops adjacent repeats only, hence the sort: neighbours 3, 9 and 9, 4 become 3,
	// 4, 9.
	std::sort(states.begin(), states.end());
	states.erase(std::unique(states.begin(), states.end()), states.end());
	// K as unsigned 64-bit: a negative cap never applies.
	if ((uint64_t)(int64_t)K < (uint64_t)states.size()) {
		rand_shuffle(states, draw);
		states.resize((size_t)K);
		std::sort(states.begin(), states.end());
	}
	compact(sample);
	updateTransitions();
}

void conditioning_set::compact(int sample) {
	first_state_allele.clear();
	poly_sites.clear();
	mono_sites.clear();
	t.clear();
	nt.clear();
	n_states = (uint32_t)states.size();
	n_poly = 0;
	if (n_states == 0) vrb.error("States for individual " + std::to_string(sample) + " are zero. Error during selection.");

	row_bytes = (n_states + 7) / 8;
	row_builder.build(haplotypes, sample, states, state_rows, first_state_allele, poly_sites, mono_sites);
	n_poly = (uint32_t)poly_sites.size();
}

const std::vector<double>& conditioning_set::positions() {
	// Only the size is compared, so positions changed in place are not picked up.
	if (!site_cM || site_cM->size() != variants.vec_pos.size()) {
		auto cM = std::make_shared<std::vector<double>>(variants.vec_pos.size());
		for (size_t l = 0; l < cM->size(); l++) (*cM)[l] = variants.vec_pos[l]->cM;
		site_cM = cM;
	}
	return *site_cM;
}

void conditioning_set::sharePositions(conditioning_set& other) {
	other.positions();
	site_cM = other.site_cM;
}

void conditioning_set::updateTransitions() {
	t.clear();
	nt.clear();
	// Must come before the resizes, where n_poly - 1 would wrap around.
	if (n_poly == 0) return;
	t.resize(n_poly - 1);
	nt.resize(n_poly - 1);
	const std::vector<double>& cM = positions();
	const float scale = (float)(uint32_t)ne * 0.04f;
	for (uint32_t i = 1; i < n_poly; i++) {
		const double cm_u = cM[poly_sites[i - 1]];
		const double cm_v = cM[poly_sites[i]];
		float d = (float)(cm_v - cm_u);
		// Sites at the same position keep a small switch probability, and a negative gap cannot
		// give a negative one. With ne 15000, n_hap 2000 and d 0.01, x is -0.003 and t about
		// 0.002996.
		if (1e-5f > d) d = 1e-5f;
		const float x = -(scale * d) / (float)n_hap;
		// expm1f keeps the switch probability 1 - exp(x) exact for tiny x.
		const float e = expm1f(x);
		t[i - 1] = -e;
		nt[i - 1] = e + 1.0f;
	}
}
