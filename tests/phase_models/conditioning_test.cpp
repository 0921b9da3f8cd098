#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <random>

#include "fixtures.h"

namespace {

rand_source never_called() {
	return []() {
		ADD_FAILURE() << "unexpected shuffle draw";
		return 0;
	};
}

TEST(ConditioningSelect, NeighboursOfBothHaplotypesDeduplicatedAndCapped) {
	model_fixture f(3, 8, {1, 2});
	f.H.initPositionalBurrowWheelerTransform(2, 1);
	f.H.pbwt_neighbours[1] = {5, 3, 5, 1};
	f.H.pbwt_neighbours[2] = {3, 7};
	f.H.pbwt_neighbours[0] = {6};

	f.C->draw = never_called();
	f.C->selectPBWT(1, 10);
	EXPECT_EQ(f.C->states, std::vector<int>({1, 3, 5, 7}));
	f.C->selectPBWT(1, -1);  // a negative cap never applies
	EXPECT_EQ(f.C->states, std::vector<int>({1, 3, 5, 7}));
	f.C->selectPBWT(0, 1000);  // haploid: its own list only
	EXPECT_EQ(f.C->states, std::vector<int>({6}));

	// Draws of 0 swap every entry with the first: 1 3 5 7 -> 7 1 3 5; keep 2, sorted.
	int draws = 0;
	f.C->draw = [&draws]() {
		draws++;
		return 0;
	};
	f.C->selectPBWT(1, 2);
	EXPECT_EQ(f.C->states, std::vector<int>({1, 7}));
	EXPECT_EQ(draws, 3);
	EXPECT_EQ(f.C->n_states, 2u);
}

TEST(ConditioningSelectDeath, NoStateIsFatal) {
	model_fixture f(3, 8, {2, 2});
	f.H.initPositionalBurrowWheelerTransform(2, 1);
	f.H.pbwt_neighbours[2] = {1, 2};
	EXPECT_FATAL(f.C->selectPBWT(1, 0), "States for individual 1 are zero\\. Error during selection\\.");
	EXPECT_FATAL(f.C->selectPBWT(0, 1000), "States for individual 0 are zero");
}

TEST(ConditioningCompact, PolymorphicSitesCountTheSampleOwnAlleles) {
	// States 0 and 1; one diploid target (haplotypes 4, 5).
	model_fixture f(5, 4, {2});
	const bool alleles[5][6] = {
		{1, 1, 0, 0, 1, 1},  // all states and the sample ALT: monomorphic
		{1, 1, 0, 0, 0, 1},  // the sample carries REF once: polymorphic
		{0, 0, 1, 1, 0, 0},  // all REF: monomorphic
		{0, 1, 0, 0, 0, 0},  // states differ
		{0, 0, 0, 0, 1, 0},  // only the sample carries ALT
	};
	for (uint64_t l = 0; l < 5; l++)
		for (uint64_t h = 0; h < 6; h++) f.H.setAllele(l, h, alleles[l][h]);
	f.C->states = {0, 1};
	f.C->compact(0);
	EXPECT_EQ(f.C->poly_sites, std::vector<unsigned int>({1, 3, 4}));
	EXPECT_EQ(f.C->mono_sites, std::vector<unsigned int>({0, 2}));
	EXPECT_EQ(f.C->first_state_allele, std::vector<bool>({true, true, false, false, false}));
	ASSERT_EQ(f.C->n_poly, 3u);
	EXPECT_EQ(f.C->row(0)[0], 0b11);
	EXPECT_EQ(f.C->row(1)[0], 0b10);
	EXPECT_EQ(f.C->row(2)[0], 0b00);
	EXPECT_TRUE(f.C->t.empty());  // compact alone leaves the transitions empty
}

// compact against the gather of every state's allele from the matrix: the
// polymorphic sites (the sample's own alleles counted), their rows, the rest
// monomorphic, and the first state's allele everywhere.
void expect_rows_match_matrix(const model_fixture& f, int sample) {
	const conditioning_set& C = *f.C;
	const uint64_t own = f.H.n_ref_hap + (uint64_t)f.H.target_first_hap[sample];
	const uint64_t n_site = f.H.n_site;
	std::vector<unsigned int> poly;
	for (uint64_t l = 0; l < n_site; l++) {
		int alt = 0, n = 0;
		for (int h : C.states) alt += f.H.getAllele(l, (uint64_t)h), n++;
		for (int p = 0; p < f.H.target_ploidy[sample]; p++) alt += f.H.getAllele(l, own + p), n++;
		if (alt != 0 && alt != n) poly.push_back((unsigned int)l);
	}
	ASSERT_EQ(C.n_states, C.states.size());
	ASSERT_EQ(C.poly_sites, poly);
	ASSERT_EQ(C.n_poly, poly.size());
	EXPECT_EQ(C.mono_sites.size() + poly.size(), n_site);
	for (uint32_t p = 0; p < C.n_poly; p++) {
		for (uint32_t k = 0; k < C.n_states; k++)
			ASSERT_EQ(C.stateAllele(p, k), f.H.getAllele(poly[p], (uint64_t)C.states[k])) << "site " << poly[p];
		// Bits past the last state are 0.
		for (uint32_t k = C.n_states; k < 8 * C.row_bytes; k++) ASSERT_FALSE(C.stateAllele(p, k));
	}
	ASSERT_EQ(C.first_state_allele.size(), n_site);
	for (uint64_t l = 0; l < n_site; l++)
		ASSERT_EQ(C.first_state_allele[l], f.H.getAllele(l, (uint64_t)C.states[0])) << "site " << l;
}

TEST(ConditioningCompact, RowsMatchTheMatrixForAnyStateCount) {
	// Rare and common alleles of either kind (rows packed from the minor-allele
	// lists or gathered, depending on the site and on K), states drawn from all 200 haplotypes,
	// target ones included, so that they span partial words at the row's end.
	for (double p_alt : {0.01, 0.05, 0.5, 0.97}) {
		for (int K : {1, 7, 8, 9, 17, 40, 150}) {
			SCOPED_TRACE(testing::Message() << "K " << K << " p_alt " << p_alt);
			model_fixture f(60, 195, {2, 1, 2});
			f.H.row_sources.minor_cap = K % 2 ? 4 : 264;  // with 4, most sites are not listed at all
			std::mt19937 gen(K);
			f.randomise(gen, p_alt);
			std::vector<int> all(f.H.n_hap);
			for (int h = 0; h < (int)f.H.n_hap; h++) all[h] = h;
			std::shuffle(all.begin(), all.end(), gen);
			// A change after the minor-allele lists were built is seen too.
			if (K == 40) f.H.setAllele(3, (uint64_t)all[5], !f.H.getAllele(3, (uint64_t)all[5]));
			for (int sample : {0, 1}) {
				f.C->states.assign(all.begin(), all.begin() + K);
				std::sort(f.C->states.begin(), f.C->states.end());
				f.C->compact(sample);
				expect_rows_match_matrix(f, sample);
			}
		}
	}
}

TEST(ConditioningCompact, RowsFromTheHaplotypeCopiesMatchTheMatrix) {
	// Panels whose copy of the common sites holds some of them (threshold
	// inside the counts), several batches of them, all or none; reference
	// counts that end inside a word; K values that move sites between the
	// lists, the gathers and the copy, states that are targets or not.
	struct panel {
		int n_site, n_ref;
		std::vector<int> ploidy;
		double p_alt;
		uint64_t share, min_minor, minor_cap;
		int copied;  // -1: some but not all sites; else 0 or all
	};
	const panel panels[] = {
	    {1100, 130, {2, 1, 2}, 0.3, 1, 0, 264, -1},  // past a batch of copied sites
	    {300, 195, {2, 1, 2}, 0.05, 1, 0, 20, -1},
	    {200, 64, {1, 1}, 0.5, 1, 3, 264, -1},       // haploid targets; references end on a word
	    {64, 70, {2}, 0.7, 1, 0, 4, 64},             // all copied: one word
	    {120, 40, {2, 2}, 0.5, 1000, 0, 264, 0},     // none fit
	};
	for (const panel& P : panels) {
		model_fixture f(P.n_site, P.n_ref, P.ploidy, 0.002, 0.05, 20000, {4000, P.share, P.min_minor});
		f.H.row_sources.minor_cap = P.minor_cap;
		std::mt19937 gen((unsigned)P.n_site);
		f.randomise(gen, P.p_alt);
		ASSERT_TRUE(f.H.row_sources.copiesCurrent(f.H.matrixView()));
		const int n_copy = (int)f.H.row_sources.copy_sites.size();
		if (P.copied < 0)
			ASSERT_TRUE(n_copy > 0 && n_copy < P.n_site) << n_copy;
		else
			ASSERT_EQ(n_copy, P.copied);
		std::vector<int> all(f.H.n_hap), refs(P.n_ref);
		std::iota(all.begin(), all.end(), 0);
		std::iota(refs.begin(), refs.end(), 0);
		// Targets rewritten (the copy follows the update), then one allele
		// changed by hand (the copy is dropped: rows from the matrix).
		for (int round = 0; round < 3; round++) {
			if (round == 1) {
				std::bernoulli_distribution alt(P.p_alt);
				for (genotype* g : f.G.genotypes)
					for (int l = 0; l < P.n_site; l++) {
						g->H0[l] = alt(gen);
						if (g->ploidy > 1) g->H1[l] = alt(gen);
					}
				f.H.updateHaplotypes(f.G);
				ASSERT_TRUE(f.H.row_sources.copiesCurrent(f.H.matrixView()));
			}
			if (round == 2) f.H.setAllele(5, (uint64_t)P.n_ref, !f.H.getAllele(5, (uint64_t)P.n_ref));
			for (int K : {1, 8, 63, 64, 65, 129, (int)f.H.n_hap})
				for (bool targets : {false, true}) {
					std::vector<int>& pool = targets ? all : refs;
					if (K > (int)pool.size()) continue;
					std::shuffle(pool.begin(), pool.end(), gen);
					for (int sample = 0; sample < (int)P.ploidy.size(); sample++) {
						SCOPED_TRACE(testing::Message() << "sites " << P.n_site << " round " << round << " K " << K
						                                << " targets " << targets << " sample " << sample);
						f.C->states.assign(pool.begin(), pool.begin() + K);
						std::sort(f.C->states.begin(), f.C->states.end());
						f.C->compact(sample);
						expect_rows_match_matrix(f, sample);
					}
				}
		}
	}
}

TEST(ConditioningTransitions, SwitchProbabilityFromDistanceNeAndHaplotypeCount) {
	// Four sites, all polymorphic (states 0 and 1 take turns at ALT); cM 0, 0.5, 0.5, 0.3.
	model_fixture f(4, 4, {1}, 0.1, 0.1, 15000);
	for (uint64_t l = 0; l < 4; l++) f.H.setAllele(l, l % 2, true);
	const double cm[4] = {0.0, 0.5, 0.5, 0.3};
	for (int l = 0; l < 4; l++) f.V.vec_pos[l]->cM = cm[l];
	f.C->states = {0, 1};
	f.C->compact(0);
	f.C->updateTransitions();
	ASSERT_EQ(f.C->t.size(), 3u);
	const double d[3] = {0.5, 1e-5, 1e-5};  // equal or decreasing positions use the floor
	for (int i = 0; i < 3; i++) {
		const double x = -(15000.0 * 0.04 * d[i]) / 5.0;  // 5 haplotypes in the run
		EXPECT_NEAR(f.C->t[i], 1.0 - std::exp(x), 1e-6 * (1.0 - std::exp(x)));
		EXPECT_NEAR(f.C->nt[i], std::exp(x), 1e-6);
	}

	f.C->states = {2};  // one polymorphic site: no transition
	f.H.setAllele(1, 2, true);
	f.C->compact(0);
	f.C->updateTransitions();
	EXPECT_EQ(f.C->n_poly, 1u);
	EXPECT_TRUE(f.C->t.empty() && f.C->nt.empty());
}

}  // namespace
