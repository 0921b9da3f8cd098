#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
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

TEST(ConditioningCompact, RowsMatchTheMatrixForAnyStateCount) {
	// Rare and common alleles of either kind (rows packed from the minor-allele
	// lists or gathered, depending on the site and on K), states drawn from all 200 haplotypes,
	// target ones included, so that they span partial words at the row's end.
	for (double p_alt : {0.01, 0.05, 0.5, 0.97}) {
		for (int K : {1, 7, 8, 9, 17, 40, 150}) {
			SCOPED_TRACE(testing::Message() << "K " << K << " p_alt " << p_alt);
			model_fixture f(60, 195, {2, 1, 2});
			f.H.minor_cap = K % 2 ? 4 : 264;  // with 4, most sites are not listed at all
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
				const uint64_t own = f.H.n_ref_hap + (uint64_t)f.H.target_first_hap[sample];
				std::vector<unsigned int> poly;
				for (uint64_t l = 0; l < 60; l++) {
					int alt = 0, n = 0;
					for (int h : f.C->states) alt += f.H.getAllele(l, (uint64_t)h), n++;
					for (int p = 0; p < f.H.target_ploidy[sample]; p++) alt += f.H.getAllele(l, own + p), n++;
					if (alt != 0 && alt != n) poly.push_back((unsigned int)l);
				}
				ASSERT_EQ(f.C->poly_sites, poly);
				EXPECT_EQ(f.C->mono_sites.size() + poly.size(), 60u);
				for (uint32_t p = 0; p < f.C->n_poly; p++)
					for (int k = 0; k < K; k++)
						ASSERT_EQ(f.C->stateAllele(p, (uint32_t)k), f.H.getAllele(poly[p], (uint64_t)f.C->states[k]));
				for (uint64_t l = 0; l < 60; l++)
					ASSERT_EQ(f.C->first_state_allele[l], f.H.getAllele(l, (uint64_t)f.C->states[0]));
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
