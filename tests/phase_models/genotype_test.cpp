/*
 * Drives one genotype record through its life in a phasing run: phred-scaled likelihoods become
 * per-haplotype likelihoods, posteriors are sampled into H0 and H1, iterations are accumulated,
 * and final genotypes are called. Per-haplotype vectors hold two floats per variant, allele 0 at
 * 2v and allele 1 at 2v+1. Storing adds to sparse posterior entries and advances n_stored, which
 * the closing inference divides by, so it has to come after the stores. Expected values are worked
 * out by hand.
 */
#include <gtest/gtest.h>

#include <vector>

#include "genotype.h"
#include "random_number_generator.h"

namespace {

// The likelihood vector needs ploidy + 1 values per variant, so 3n for a diploid and 2n for a
// haploid.
genotype make(int ploidy, int n, const std::vector<unsigned char>& pl) {
	genotype g("s", 0, n, ploidy, 0);
	g.allocate();
	g.likelihoods = pl;
	return g;
}

TEST(GenotypeLikelihoods, PhaseFreeHaplotypeLikelihoods) {
	// A PL of x weighs 10^(-x/10). For 0,10,20 the weights 1, 0.1 and 0.01 sum to 1.11, and allele
	// 0 gets 1 + 0.1/2 of that.
	struct {
		int ploidy;
		std::vector<unsigned char> pl;
		float l0, l1;
	} cases[] = {
		{2, {0, 0, 0}, 0.5f, 0.5f},                        // no information
		{2, {0, 10, 20}, (1.0f + 0.05f) / 1.11f, (0.01f + 0.05f) / 1.11f},  // half of 0/1 to each allele
		{2, {255, 0, 255}, 0.5f, 0.5f},
		{1, {0, 30}, 1.0f / 1.001f, 0.001f / 1.001f},
		{1, {20, 0}, 0.01f / 1.01f, 1.0f / 1.01f},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(testing::Message() << "ploidy " << c.ploidy << " PL " << (int)c.pl[0] << "," << (int)c.pl[1]);
		genotype g = make(c.ploidy, 1, c.pl);
		// Starting from -1 makes an entry that is never written fail the comparison.
		std::vector<float> HLK(2, -1.0f);
		g.initHaplotypeLikelihoods(HLK);
		EXPECT_NEAR(HLK[0], c.l0, 1e-6f);
		EXPECT_NEAR(HLK[1], c.l1, 1e-6f);
	}
}

TEST(GenotypeLikelihoods, GivenTheOtherHaplotype) {
	// PL 0,10,20: genotype probabilities proportional to 1, 0.1, 0.01.
	genotype g = make(2, 2, {0, 10, 20, 0, 10, 20});
	// Both variants have the same PLs, so differing results can come only from the allele on the
	// other haplotype.
	g.H0 = {false, true};
	g.H1 = {true, false};
	std::vector<float> HLK(4);
	g.makeHaplotypeLikelihoods(HLK, true);  // conditions on H1 = 1, 0
	EXPECT_NEAR(HLK[0], 0.1f / 0.11f, 1e-6f);   // other ALT: allele 0 weighs as 0/1
	EXPECT_NEAR(HLK[1], 0.01f / 0.11f, 1e-6f);  // allele 1 as 1/1
	EXPECT_NEAR(HLK[2], 1.0f / 1.1f, 1e-6f);    // other REF: allele 0 as 0/0
	EXPECT_NEAR(HLK[3], 0.1f / 1.1f, 1e-6f);
	g.makeHaplotypeLikelihoods(HLK, false);  // conditions on H0 = 0, 1
	EXPECT_NEAR(HLK[0], 1.0f / 1.1f, 1e-6f);
	EXPECT_NEAR(HLK[2], 0.1f / 0.11f, 1e-6f);
}

TEST(GenotypeSampling, OneDrawPerVariantAndADrawEqualToPKeepsRef) {
	genotype g = make(2, 3, std::vector<unsigned char>(9, 0));
	// The copy starts in the same state as R, so it reveals in advance the draws that sampling
	// will use.
	random_number_generator R(99), copy = R;
	const float u0 = copy.uniform_float(), u1 = copy.uniform_float(), u2 = copy.uniform_float();
	const float after = copy.uniform_float();
	// P[2v] equal to the draw keeps REF; just below it gives ALT.
	std::vector<float> P = {u0, 1.0f - u0, std::nextafter(u1, 0.0f), 0.0f, 1.0f, 0.0f};
	g.sampleHaplotypeH1(P, R);
	EXPECT_EQ(g.H1, std::vector<bool>({false, true, false}));
	EXPECT_EQ(g.H0, std::vector<bool>({false, false, false}));
	EXPECT_EQ(R.uniform_float(), after) << "one draw per variant, also where P is 0 or 1";
	(void)u2;
}

TEST(GenotypeStore, EntriesOffsetByEarlierIterationsAndHsBits) {
	genotype g = make(2, 3, std::vector<unsigned char>(9, 0));
	// Variant 0 certain REF on both haplotypes; variant 1 heterozygous; variant 2 certain REF.
	std::vector<float> A = {1.0f, 0.0f, 0.5f, 0.5f, 1.0f, 0.0f};
	std::vector<float> B = {1.0f, 0.0f, 0.5f, 0.5f, 1.0f, 0.0f};
	g.H0 = {false, true, false};
	g.H1 = {false, false, false};
	// Each call multiplies the two haplotypes' posteriors. At variant 1, P0 grows by 0.5*0.5 and
	// P1 by 0.5*0.5 + 0.5*0.5. Iteration c puts the H0 allele in bit 2c of hs and the H1 allele in
	// bit 2c+1, so ALT on H0 three times gives 010101.
	g.storeGenotypePosteriorsAndHaplotypes(A, B);
	g.storeGenotypePosteriorsAndHaplotypes(A, B);
	g.storeGenotypePosteriorsAndHaplotypes(A, B);
	ASSERT_EQ(g.posteriors.size(), 1u);
	EXPECT_EQ(g.posteriors[0].variant_idx, 1);
	EXPECT_FLOAT_EQ(g.posteriors[0].P0, 0.75f);  // 0.25 per iteration
	EXPECT_FLOAT_EQ(g.posteriors[0].P1, 1.5f);
	EXPECT_EQ(g.posteriors[0].hs, 0b010101);

	// Iteration c = 3 first stores variant 2: P0 starts at q0 + 3, its HS bits 0-5 stay 0.
	A[4] = 0.0f;
	// B still says REF, so variant 2 is now certainly heterozygous: q0 is 0 and P1 gains 1. The 3
	// in P0 credits the earlier iterations, which left no entry, as 0/0.
	A[5] = 1.0f;
	g.H0 = {false, false, true};
	g.H1 = {false, true, false};
	g.storeGenotypePosteriorsAndHaplotypes(A, B);
	ASSERT_EQ(g.posteriors.size(), 2u);
	EXPECT_EQ(g.posteriors[1].variant_idx, 2);
	EXPECT_FLOAT_EQ(g.posteriors[1].P0, 3.0f);
	EXPECT_FLOAT_EQ(g.posteriors[1].P1, 1.0f);
	EXPECT_EQ(g.posteriors[1].hs, 1 << 6);
	EXPECT_EQ(g.posteriors[0].hs, 0b10010101);
	EXPECT_EQ(g.n_stored, 4);

	// Sums are divided by the 4 stored iterations, so variant 2 becomes 3/4 and 1/4.
	g.sortAndNormAndInferGenotype();
	EXPECT_FLOAT_EQ(g.posteriors[1].P0, 0.75f);
	EXPECT_FLOAT_EQ(g.posteriors[1].P1, 0.25f);
	// Variant 1: P0 0.25, P1 0.5 -> heterozygous; variant 2: 0/0 wins.
	EXPECT_EQ(g.H0, std::vector<bool>({false, false, false}));
	EXPECT_EQ(g.H1, std::vector<bool>({false, true, false}));
}

TEST(GenotypeStore, HaploidUsesOneVectorAndNoH1Bits) {
	genotype g = make(1, 2, std::vector<unsigned char>(4, 0));
	g.H0 = {true, false};
	std::vector<float> P = {0.2f, 0.8f, 0.999995f, 0.000005f};  // second above the 0.99999 threshold
	g.storeGenotypePosteriorsAndHaplotypes(P);
	ASSERT_EQ(g.posteriors.size(), 1u);
	EXPECT_EQ(g.posteriors[0].hs, 1);
	g.storeGenotypePosteriorsAndHaplotypes(P);
	// Haploid iterations also advance by two bits, leaving the odd ones zero.
	EXPECT_EQ(g.posteriors[0].hs, 0b0101);
	g.sortAndNormAndInferGenotype();
	EXPECT_EQ(g.H0, std::vector<bool>({true, false}));
	EXPECT_TRUE(g.H1.empty());
}

TEST(GenotypeInference, TiesForTheLargestGiveRef) {
	// The 1/1 probability is the remainder 1 - P0 - P1: 0.25 and 0.375 leave 0.375, tying with P1,
	// so the call is 0/0. A heterozygous call comes out as REF on H0 and ALT on H1.
	struct {
		int ploidy;
		float P0, P1;
		bool h0, h1;
	} cases[] = {
		{2, 0.375f, 0.375f, false, false},  // P0 = P1 > g
		{2, 0.25f, 0.375f, false, false},   // P1 = g
		{2, 0.25f, 0.5f, false, true},
		{2, 0.1f, 0.1f, true, true},
		{2, 0.6f, 0.3f, false, false},
		{1, 0.5f, 0.5f, false, false},
		{1, 0.4f, 0.6f, true, false},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(testing::Message() << "ploidy " << c.ploidy << " P0 " << c.P0 << " P1 " << c.P1);
		genotype g = make(c.ploidy, 2, std::vector<unsigned char>(2 * (c.ploidy + 1), 0));
		// With one iteration stored, the division leaves P0 and P1 as given.
		g.n_stored = 1;
		// Starting from ALT shows that inference overwrites the sampled alleles.
		g.H0 = {true, true};
		if (c.ploidy > 1) g.H1 = {true, true};
		g.posteriors.emplace_back(1, c.P0, c.P1, 0);
		g.sortAndNormAndInferGenotype();
		EXPECT_FALSE(g.H0[0]);  // no entry: 0/0
		EXPECT_EQ(g.H0[1], c.h0);
		if (c.ploidy > 1) {
			EXPECT_EQ(g.H1[1], c.h1);
		}
	}
}

// With no entries and no stored iteration, the sampled alleles must still be cleared.
TEST(GenotypeInference, NothingStoredGivesRefEverywhere) {
	genotype g = make(2, 3, std::vector<unsigned char>(9, 0));
	g.H0 = {true, true, true};
	g.H1 = {false, true, true};
	g.sortAndNormAndInferGenotype();
	EXPECT_EQ(g.H0, std::vector<bool>(3, false));
	EXPECT_EQ(g.H1, std::vector<bool>(3, false));
}

}  // namespace
