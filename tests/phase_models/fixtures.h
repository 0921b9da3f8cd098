#ifndef VESTRIX_TESTS_PHASE_MODELS_FIXTURES_H
#define VESTRIX_TESTS_PHASE_MODELS_FIXTURES_H

// Small in-memory runs: a haplotype set with a reference panel of diploid
// samples and target samples of the given ploidies, a variant map with cM
// positions, the genotype records, and one conditioning set over them.

#include <iostream>
#include <numeric>
#include <memory>
#include <random>
#include <vector>

#include "conditioning_set.h"
#include "genotype_set.h"
#include "haplotype_set.h"
#include "variant_map.h"

// Fatal errors go to standard output; death tests read standard error.
#define EXPECT_FATAL(statement, pattern)          \
	EXPECT_EXIT(                                  \
		{                                         \
			std::cout.rdbuf(std::cerr.rdbuf());   \
			statement;                            \
		},                                        \
		testing::ExitedWithCode(1), pattern)

// Counter-driven stand-in for a generator's shuffle draws, so the start order is known.
inline rand_source counter() {
	auto n = std::make_shared<int>(0);
	return [n]() { return (*n)++ * 7919 + 13; };
}

// The draws of a pass: its offset from R, its start order shuffled by counter().
inline pbwt_draws draws_of(const haplotype_set& H, random_number_generator& R) {
	pbwt_draws d;
	d.offset = (int)R.uniform_int(0, (uint32_t)(H.pbwt_modulo - 1));
	d.start_order.resize(H.n_hap);
	std::iota(d.start_order.begin(), d.start_order.end(), 0);
	rand_shuffle(d.start_order, counter());
	return d;
}

struct model_fixture {
	variant_map V;
	haplotype_set H;
	genotype_set G;
	std::unique_ptr<conditioning_set> C;

	// n_ref_hap must be even (diploid reference samples); cM steps are drawn in
	// [min_step, max_step].
	model_fixture(int n_site, int n_ref_hap, const std::vector<int>& target_ploidy, double min_step = 0.002,
	              double max_step = 0.05, int ne = 20000,
	              const haplotype_set::thresholds& sizes = haplotype_set::thresholds())
	    : H(sizes) {
		H.n_site = (uint64_t)n_site;
		H.n_ref_hap = (uint64_t)n_ref_hap;
		int nt = 0;
		for (int p : target_ploidy) {
			H.target_first_hap.push_back(nt);
			H.target_ploidy.push_back(p);
			nt += p;
		}
		H.n_target_hap = (uint64_t)nt;
		H.n_hap = H.n_ref_hap + H.n_target_hap;
		for (int h = 0; h < n_ref_hap; h++) H.hap_to_sample.push_back(h / 2);
		for (size_t i = 0; i < target_ploidy.size(); i++)
			for (int p = 0; p < target_ploidy[i]; p++) H.hap_to_sample.push_back(n_ref_hap / 2 + (int)i);
		H.allocateMatrix();
		H.init_pool.assign(H.n_ref_hap, true);
		G.n_site = n_site;
		G.n_samples = (int)target_ploidy.size();
		G.n_target_hap = nt;
		for (size_t i = 0; i < target_ploidy.size(); i++) {
			G.genotypes.push_back(new genotype("t" + std::to_string(i), (int)i, n_site, target_ploidy[i],
			                                   H.target_first_hap[i]));
			G.genotypes.back()->allocate();
		}
		std::mt19937 gen(7);
		std::uniform_real_distribution<double> step(min_step, max_step);
		double cm = 0.0;
		for (int l = 0; l < n_site; l++) {
			variant* v = new variant("chr1", 1000 + 10 * l, ".", "A", "C", l, 0, 0);
			v->cM = cm;
			cm += step(gen);
			V.push(v);
		}
		C.reset(new conditioning_set(V, H, (uint32_t)H.n_hap, (uint32_t)n_site, ne, 1e-4f, 0.9999f));
	}

	// Random reference alleles (ALT with probability p_alt) and random target
	// haplotypes, copied into the matrix.
	void randomise(std::mt19937& gen, double p_alt) {
		std::bernoulli_distribution alt(p_alt);
		for (uint64_t l = 0; l < H.n_site; l++)
			for (uint64_t h = 0; h < H.n_ref_hap; h++) H.setAllele(l, h, alt(gen));
		for (genotype* g : G.genotypes)
			for (uint64_t l = 0; l < H.n_site; l++) {
				g->H0[l] = alt(gen);
				if (g->ploidy > 1) g->H1[l] = alt(gen);
			}
		H.updateHaplotypes(G);
	}

	// States 0..K-1 of the panel for the given sample, then compact and transitions.
	void useFirstStates(int sample, int K) {
		C->states.clear();
		for (int k = 0; k < K; k++) C->states.push_back(k);
		C->compact(sample);
		C->updateTransitions();
	}
};

#endif
