#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>

#include "fixtures.h"

namespace {

// Counter-driven stand-in for rand, so the start order is known.
rand_source counter() {
	auto n = std::make_shared<int>(0);
	return [n]() { return (*n)++ * 7919 + 13; };
}

// Brute force: order all haplotypes by their alleles read backwards from site l
// (the longest shared run ending at l puts two haplotypes next to each other;
// haplotypes equal up to l keep the start order), then walk up and down from the
// target inside its allele block, skipping its own sample, taking at most depth
// haplotypes per side.
std::vector<int> brute_force_neighbours(const haplotype_set& H, uint64_t l, int t, int depth) {
	std::vector<int> order(H.n_hap);
	std::iota(order.begin(), order.end(), 0);
	rand_shuffle(order, counter());
	std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
		for (int64_t s = (int64_t)l; s >= 0; s--) {
			const bool x = H.getAllele((uint64_t)s, (uint64_t)a), y = H.getAllele((uint64_t)s, (uint64_t)b);
			if (x != y) return x < y;
		}
		return false;
	});
	const int target = (int)H.n_ref_hap + t;
	const int r = (int)(std::find(order.begin(), order.end(), target) - order.begin());
	const bool allele = H.getAllele(l, (uint64_t)target);
	std::vector<int> found;
	for (int dir : {-1, 1}) {
		int taken = 0;
		for (int k = r + dir; k >= 0 && k < (int)H.n_hap && taken < depth; k += dir) {
			const int h = order[k];
			if (H.getAllele(l, (uint64_t)h) != allele) break;
			if (H.hap_to_sample[h] == H.hap_to_sample[target]) continue;
			found.push_back(h);
			taken++;
		}
	}
	return found;
}

TEST(Pbwt, NeighboursAtOneSelectionSiteMatchBruteForce) {
	// modulo = n_site gives one selection site per pass.
	for (int seed = 1; seed <= 6; seed++) {
		SCOPED_TRACE(testing::Message() << "seed " << seed);
		model_fixture f(40, 24, {2, 1, 2, 2});
		std::mt19937 gen(seed);
		f.randomise(gen, 0.3);
		for (int depth : {1, 2, 3}) {
			f.H.initPositionalBurrowWheelerTransform(depth, 40);
			random_number_generator R(seed * 10 + depth), copy = R;
			const uint64_t offset = copy.uniform_int(0, 39);
			const uint64_t l = (40 - offset) % 40;
			f.H.updatePositionalBurrowWheelerTransform(R, counter());
			for (int t = 0; t < (int)f.H.n_target_hap; t++) {
				SCOPED_TRACE(testing::Message() << "depth " << depth << " site " << l << " target " << t);
				const std::vector<int> want = brute_force_neighbours(f.H, l, t, depth);
				const std::vector<int>& got = f.H.pbwt_neighbours[t];
				EXPECT_EQ(got, want);
			}
		}
	}
}

// The pass written site by site: one stable partition per site, selection at
// every site where (offset + l) mod modulo is 0.
struct site_by_site_pass {
	std::vector<int> order, rank;
	std::vector<std::vector<int>> neighbours;

	site_by_site_pass(const haplotype_set& H, uint64_t offset, const rand_source& draw) {
		const int nh = (int)H.n_hap, depth = std::max(H.pbwt_depth, 0);
		order.resize(H.n_hap);
		std::iota(order.begin(), order.end(), 0);
		rand_shuffle(order, draw);
		rank.assign(H.n_target_hap, 0);
		neighbours.assign(H.n_target_hap, {});
		std::vector<int> last(H.n_target_hap * 2 * depth, -1);
		for (uint64_t l = 0; l < H.n_site; l++) {
			std::stable_partition(order.begin(), order.end(), [&](int h) { return !H.getAllele(l, (uint64_t)h); });
			const int z = (int)std::count_if(order.begin(), order.end(), [&](int h) { return !H.getAllele(l, (uint64_t)h); });
			if ((offset + l) % (uint64_t)H.pbwt_modulo) continue;
			for (int k = 0; k < nh; k++)
				if ((uint64_t)order[k] >= H.n_ref_hap) rank[order[k] - H.n_ref_hap] = k;
			for (uint64_t t = 0; t < H.n_target_hap; t++) {
				const int r = rank[t], s = H.hap_to_sample[H.n_ref_hap + t];
				for (int side = 0; side < 2; side++) {
					int j = 0;
					for (int k = side ? r + 1 : r - 1; k >= 0 && k < nh && (k < z) == (r < z) && j < depth;
					     k += side ? 1 : -1) {
						if (H.hap_to_sample[order[k]] == s) continue;
						int& slot = last[t * 2 * depth + side * depth + j];
						if (slot != order[k]) neighbours[t].push_back(slot = order[k]);
						j++;
					}
				}
			}
		}
	}
};

TEST(Pbwt, WholePassMatchesSiteBySitePartitions) {
	// Modulos below, at and above the 8 sites sorted at once; site and haplotype
	// counts that are not multiples of 8; rare and common alleles.
	struct pass_case {
		int n_site, n_ref_hap, modulo, depth;
		double p_alt;
	};
	const pass_case cases[] = {{37, 30, 1, 2, 0.3}, {37, 30, 3, 1, 0.05}, {64, 30, 8, 2, 0.2},
	                           {53, 46, 11, 3, 0.5}, {41, 22, 20, 2, 0.1}, {5, 8, 40, 2, 0.4},
	                           {29, 30, 8, 0, 0.3}};
	for (const pass_case& c : cases) {
		for (int seed = 1; seed <= 4; seed++) {
			SCOPED_TRACE(testing::Message() << "sites " << c.n_site << " modulo " << c.modulo << " depth " << c.depth
			                                << " seed " << seed);
			model_fixture f(c.n_site, c.n_ref_hap, {2, 1, 2});
			std::mt19937 gen(seed);
			f.randomise(gen, c.p_alt);
			f.H.initPositionalBurrowWheelerTransform(c.depth, c.modulo);
			random_number_generator R(seed), copy = R;
			const uint64_t offset = copy.uniform_int(0, (uint32_t)(c.modulo - 1));
			f.H.updatePositionalBurrowWheelerTransform(R, counter());
			const site_by_site_pass want(f.H, offset, counter());
			EXPECT_EQ(f.H.pbwt_order, want.order);
			EXPECT_EQ(f.H.pbwt_rank, want.rank);
			EXPECT_EQ(f.H.pbwt_neighbours, want.neighbours);
		}
	}
}

TEST(Pbwt, OwnSampleSkippedEdgesAndRepeats) {
	// Reference haplotypes 0-3 (samples 0, 1), one diploid target (haplotypes 4, 5).
	model_fixture f(2, 4, {2});
	// Site 0: only 0 and the target's two haplotypes carry ALT; site 1 the same.
	for (uint64_t l = 0; l < 2; l++)
		for (int h : {0, 4, 5}) f.H.setAllele(l, (uint64_t)h, true);
	f.H.initPositionalBurrowWheelerTransform(2, 1);
	f.H.updatePositionalBurrowWheelerTransform(rng, counter());
	// The ALT block holds 0, 4, 5: each target haplotype passes over its twin
	// without losing a slot and finds 0, once per slot, whatever side it is on;
	// at the second site 0 stands in the same slot again and is not repeated.
	for (int t = 0; t < 2; t++) {
		SCOPED_TRACE(t);
		EXPECT_EQ(f.H.pbwt_neighbours[t], std::vector<int>({0}));
	}

	// A haplotype alone in its allele block gets nothing.
	model_fixture g(1, 4, {1});
	g.H.setAllele(0, 4, true);
	g.H.initPositionalBurrowWheelerTransform(2, 1);
	g.H.updatePositionalBurrowWheelerTransform(rng, counter());
	EXPECT_TRUE(g.H.pbwt_neighbours[0].empty());

	// Depth 0 selects nothing.
	f.H.initPositionalBurrowWheelerTransform(0, 1);
	f.H.updatePositionalBurrowWheelerTransform(rng, counter());
	EXPECT_TRUE(f.H.pbwt_neighbours[0].empty() && f.H.pbwt_neighbours[1].empty());
}

TEST(Pbwt, SlotRepeatsFollowTheSlotNotTheList) {
	// Draws equal to i leave the start order 0, 1, 2, 3, 4 unshuffled.
	auto n = std::make_shared<int>(0);
	const rand_source identity = [n]() { return ++*n; };
	// Haploid target 4; depth 2, every site selects. Orders after each site:
	// site 0: 0 3 | 1 2 4 -> slots above: 2, 1
	// site 1: 3 2 | 0 1 4 -> slots above: 1, 0 (1 moved to slot 0: listed again)
	// site 2: 3 | 2 0 1 4 -> slots above: 1, 0 (unchanged: nothing listed)
	model_fixture f(3, 4, {1});
	const bool alleles[3][5] = {{0, 1, 1, 0, 1}, {1, 1, 0, 0, 1}, {1, 1, 1, 0, 1}};
	for (uint64_t l = 0; l < 3; l++)
		for (uint64_t h = 0; h < 5; h++) f.H.setAllele(l, h, alleles[l][h]);
	f.H.initPositionalBurrowWheelerTransform(2, 1);
	f.H.updatePositionalBurrowWheelerTransform(rng, identity);
	EXPECT_EQ(f.H.pbwt_order, std::vector<int>({3, 2, 0, 1, 4}));
	EXPECT_EQ(f.H.pbwt_neighbours[0], std::vector<int>({2, 1, 1, 0}));
	EXPECT_EQ(f.H.pbwt_rank[0], 4);
}

TEST(Pbwt, UpdateHaplotypesWritesOnlyTargetColumns) {
	// Enough sites for several blocks, written by one thread and by several.
	for (int threads : {1, 4}) {
		SCOPED_TRACE(threads);
		model_fixture f(600, 6, {1, 2});
		std::mt19937 gen(3);
		f.randomise(gen, 0.5);
		const std::vector<unsigned char> before = f.H.hap_matrix;
		f.G.genotypes[1]->H1.flip();
		f.H.updateHaplotypes(f.G, threads);
		for (uint64_t l = 0; l < f.H.n_site; l++)
			for (uint64_t h = 0; h < f.H.n_hap; h++) {
				const bool was = (before[l * (f.H.row_bits / 8) + h / 8] >> (7 - h % 8)) & 1;
				ASSERT_EQ(f.H.getAllele(l, h), h == 8 ? !was : was) << "site " << l << " hap " << h;
			}
	}
}

TEST(PbwtDeath, ModuloBelowOneIsRefused) {
	haplotype_set H;
	EXPECT_FATAL(H.initPositionalBurrowWheelerTransform(2, 0), "modulo must be at least 1");
}

}  // namespace
