#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "fixtures.h"

namespace {

// Minor-allele lists as the definition gives them: per site the haplotypes
// carrying the allele fewer of them carry (ALT on a tie), when at most cap.
void expect_minor_lists(const haplotype_set& H) {
	ASSERT_TRUE(H.row_sources.listsCurrent(H.matrixView()));
	ASSERT_EQ(H.row_sources.minor_lists.size(), H.n_site);
	for (uint64_t l = 0; l < H.n_site; l++) {
		SCOPED_TRACE(testing::Message() << "site " << l);
		std::vector<uint32_t> carriers[2];
		for (uint64_t h = 0; h < H.n_hap; h++) carriers[H.getAllele(l, h)].push_back((uint32_t)h);
		const int allele = carriers[1].size() <= carriers[0].size() ? 1 : 0;
		if (carriers[allele].size() > H.row_sources.minor_cap) {
			ASSERT_EQ(H.row_sources.minor_listed[l], 2);
			continue;
		}
		ASSERT_EQ(H.row_sources.minor_listed[l], allele);
		const state_row_sources::minor_carriers& c = H.row_sources.minor_lists[l];
		std::vector<uint32_t> got(c.reference, c.reference + c.n_reference);
		got.insert(got.end(), c.target, c.target + c.n_target);
		ASSERT_EQ(got, carriers[allele]);
		ASSERT_EQ(c.size(), got.size());
	}
}

// The haplotype-major copies against the matrix: every target allele; the
// copied sites are those whose reference minor count is above the threshold,
// which is the least one from copy_min_minor whose sites fit the share.
void expect_copies(const haplotype_set& H) {
	ASSERT_TRUE(H.row_sources.copiesCurrent(H.matrixView()));
	const uint64_t R = H.n_ref_hap;
	for (uint64_t l = 0; l < H.n_site; l++)
		for (uint64_t t = 0; t < H.n_target_hap; t++)
			ASSERT_EQ(H.row_sources.targetAllele(t, l), H.getAllele(l, R + t)) << "site " << l << " target " << t;
	std::vector<uint64_t> minor(H.n_site);
	std::vector<uint32_t> want;
	for (uint64_t l = 0; l < H.n_site; l++) {
		uint64_t alt = 0;
		for (uint64_t h = 0; h < R; h++) alt += H.getAllele(l, h);
		minor[l] = std::min(alt, R - alt);
		if (minor[l] > H.row_sources.copy_minor) want.push_back((uint32_t)l);
	}
	ASSERT_EQ(H.row_sources.copy_sites, want);
	ASSERT_GE(H.row_sources.copy_minor, H.row_sources.copy_min_minor);
	// Words per haplotype for n sites: whole lines from 8 words on.
	auto stride = [](uint64_t n) {
		const uint64_t words = (n + 63) / 64;
		return words >= 8 ? (words + 7) / 8 * 8 : words;
	};
	const uint64_t budget = H.matrix_bytes / H.row_sources.copy_share;
	EXPECT_EQ(H.row_sources.copy_stride, stride(want.size()));
	EXPECT_LE(8 * R * H.row_sources.copy_stride, budget);
	if (H.row_sources.copy_minor > H.row_sources.copy_min_minor) {
		const uint64_t more = (uint64_t)std::count(minor.begin(), minor.end(), H.row_sources.copy_minor);
		EXPECT_GT(8 * R * stride(want.size() + more), budget) << "a lower threshold fits";
	}
	for (size_t c = 0; c < want.size(); c++)
		for (uint64_t h = 0; h < R; h++)
			ASSERT_EQ((H.row_sources.referenceWords(h)[c / 64] >> (c % 64)) & 1, H.getAllele(want[c], h)) << "copied " << c;
}

TEST(StateRows, MinorAlleleListsFollowTheTargetsBetweenIterations) {
	// Reference ALT counts from 0 to all, so that the targets move sites across
	// the cap and across one half (the minor allele over all haplotypes is then
	// not the reference one); caps that list every site, few or none.
	for (uint64_t cap : {0, 3, 20, 264})
		for (int threads : {1, 3}) {
			SCOPED_TRACE(testing::Message() << "cap " << cap << " threads " << threads);
			// A small panel shared all the same; 64 of the 90 sites fit: the copy
			// threshold falls among the counts.
			model_fixture f(90, 40, {2, 1, 2, 2, 1}, 0.002, 0.05, 20000, {1, 1, 0});
			f.H.row_sources.minor_cap = cap;
			std::mt19937 gen((unsigned)cap + 1);
			for (uint64_t l = 0; l < f.H.n_site; l++) {
				const uint64_t alt = l * (f.H.n_ref_hap + 1) / f.H.n_site;
				for (uint64_t h = 0; h < f.H.n_ref_hap; h++) f.H.setAllele(l, h, h < alt);
			}
			f.H.indexMinorAlleles(threads);
			expect_minor_lists(f.H);
			for (double p_alt : {0.0, 0.5, 1.0, 0.1}) {
				std::bernoulli_distribution alt(p_alt);
				for (genotype* g : f.G.genotypes)
					for (uint64_t l = 0; l < f.H.n_site; l++) {
						g->H0[l] = alt(gen);
						if (g->ploidy > 1) g->H1[l] = alt(gen);
					}
				f.H.updateHaplotypes(f.G, threads);
				expect_minor_lists(f.H);
				expect_copies(f.H);
			}
			// A reference allele changed by hand is seen at the next update.
			f.H.setAllele(7, 3, !f.H.getAllele(7, 3));
			EXPECT_FALSE(f.H.row_sources.copiesCurrent(f.H.matrixView()));
			f.H.updateHaplotypes(f.G, threads);
			expect_minor_lists(f.H);
			expect_copies(f.H);
		}
}

TEST(StateRows, UpdateHaplotypesWritesOnlyTargetColumns) {
	// Enough sites for several words, written by one thread and by several;
	// target columns from the middle of a byte (and over several bytes), read
	// from the samples or from the walks of a pass begun beside the iteration.
	struct update_case {
		uint64_t n_site, n_ref;
		std::vector<int> ploidy;
		uint64_t flipped_sample;
	};
	const update_case cases[] = {{600, 6, {1, 2}, 1}, {130, 13, {2, 1, 2, 2, 1, 2, 2}, 3}, {64, 8, {2}, 0}};
	for (const update_case& c : cases)
		for (int threads : {1, 4})
			for (bool walked : {false, true}) {
				SCOPED_TRACE(testing::Message() << "refs " << c.n_ref << " threads " << threads << " walked " << walked);
				model_fixture f((int)c.n_site, (int)c.n_ref, c.ploidy, 0.002, 0.05, 20000, {1, 2, 0});
				f.H.row_sources.minor_cap = 3;
				std::mt19937 gen(3);
				f.randomise(gen, 0.3);
				f.H.indexMinorAlleles(threads);
				if (walked) {
					f.H.initPositionalBurrowWheelerTransform(2, 4);
					f.H.updatePositionalBurrowWheelerTransform(draws_of(f.H, rng), threads);
					random_number_generator next(5);
					ASSERT_TRUE(f.H.beginPass(draws_of(f.H, next)));
				}
				const std::vector<unsigned char> before = f.H.hap_matrix;
				genotype* g = f.G.genotypes[c.flipped_sample];
				g->H0.flip();
				for (int i = 0; i < f.G.n_samples && walked; i++)
					f.H.pbwt.walkSample(i, f.G.genotypes[i]->H0, f.G.genotypes[i]->H1);
				f.H.updateHaplotypes(f.G, threads);
				const uint64_t flipped = c.n_ref + (uint64_t)f.H.target_first_hap[c.flipped_sample];
				for (uint64_t l = 0; l < f.H.n_site; l++)
					for (uint64_t h = 0; h < f.H.n_hap; h++) {
						const bool was = (before[l * (f.H.row_bits / 8) + h / 8] >> (7 - h % 8)) & 1;
						ASSERT_EQ(f.H.getAllele(l, h), h == flipped ? !was : was) << "site " << l << " hap " << h;
					}
				expect_minor_lists(f.H);
				expect_copies(f.H);
			}
}

}  // namespace
