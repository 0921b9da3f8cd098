#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <numeric>
#include <random>

#include "fixtures.h"
#include "thread_team.h"

namespace {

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
			f.H.updatePositionalBurrowWheelerTransform(draws_of(f.H, R));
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
	// counts that are not multiples of 8; rare and common alleles; rows of
	// more than 16 bytes (keys made 16 bytes at a time, then the rest).
	struct pass_case {
		int n_site, n_ref_hap, modulo, depth;
		double p_alt;
	};
	const pass_case cases[] = {{37, 30, 1, 2, 0.3}, {37, 30, 3, 1, 0.05}, {64, 30, 8, 2, 0.2},
	                           {53, 46, 11, 3, 0.5}, {41, 22, 20, 2, 0.1}, {5, 8, 40, 2, 0.4},
	                           {30, 300, 8, 2, 0.3}, {19, 130, 5, 1, 0.1},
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
			f.H.updatePositionalBurrowWheelerTransform(draws_of(f.H, R));
			const site_by_site_pass want(f.H, offset, counter());
			EXPECT_EQ(f.H.pbwt_order, want.order);
			EXPECT_EQ(f.H.pbwt_rank, want.rank);
			EXPECT_EQ(f.H.pbwt_neighbours, want.neighbours);
		}
	}
}

// Panels whose haplotypes are copies of a few founders, so that many are
// identical over whole stretches and their order is the start order.
void copy_founders(model_fixture& f, std::mt19937& gen, int n_founder, double p_alt) {
	std::bernoulli_distribution alt(p_alt);
	std::vector<std::vector<bool>> founders(n_founder, std::vector<bool>(f.H.n_site));
	for (std::vector<bool>& hap : founders)
		for (uint64_t l = 0; l < f.H.n_site; l++) hap[l] = alt(gen);
	auto founder = [&]() -> const std::vector<bool>& { return founders[gen() % n_founder]; };
	for (uint64_t h = 0; h < f.H.n_ref_hap; h++) {
		const std::vector<bool>& hap = founder();
		for (uint64_t l = 0; l < f.H.n_site; l++) f.H.setAllele(l, h, hap[l]);
	}
	for (genotype* g : f.G.genotypes) {
		g->H0 = founder();
		if (g->ploidy > 1) g->H1 = founder();
	}
	f.H.updateHaplotypes(f.G);
}

// Teams of 1, 2, 3 and 8 threads, started once and kept from pass to pass as
// a run keeps its team: starting thousands of teams made the tests slow on a
// busy machine.
struct pass_teams {
	thread_team teams[4] = {thread_team(1), thread_team(2), thread_team(3), thread_team(8)};
};

// Every modulo up to 8, depths from min_depth to 3, haploid, diploid and mixed
// targets, random panels and panels of identical haplotypes (also between
// reference and target haplotypes): the pass shared by 1 to 8 threads gives
// the one straightforward result.
void expect_pass_matches_site_by_site(pass_teams& shared, int n_site, int n_ref_hap, int min_depth, int seed_base,
                                      pbwt_pass_kind kind, uint64_t spacing = 128) {
	const std::vector<std::vector<int>> ploidies = {{2, 2, 2}, {1, 1}, {2, 1, 1, 2}};
	for (int modulo = 1; modulo <= 8; modulo++)
		for (int depth = min_depth; depth <= 3; depth++)
			for (size_t p = 0; p < ploidies.size(); p++)
				for (bool founders : {false, true}) {
					const int seed = seed_base + modulo * 100 + depth * 10 + (int)p;
					SCOPED_TRACE(testing::Message() << "modulo " << modulo << " depth " << depth << " ploidies " << p
					                                << (founders ? " founders" : " random"));
					model_fixture f(n_site, n_ref_hap, ploidies[p]);
					std::mt19937 gen(seed);
					if (founders)
						copy_founders(f, gen, 3, 0.3);
					else
						f.randomise(gen, 0.2);
					f.H.initPositionalBurrowWheelerTransform(depth, modulo);
					pbwt_options options = f.H.pbwt.options();
					options.checkpoint_spacing = spacing;
					f.H.pbwt.setOptions(options);
					random_number_generator copy(seed);
					const uint64_t offset = copy.uniform_int(0, (uint32_t)(modulo - 1));
					const site_by_site_pass want(f.H, offset, counter());
					for (thread_team& team : shared.teams) {
						SCOPED_TRACE(testing::Message() << team.size() << " threads");
						random_number_generator R(seed);
						// A small panel shared all the same.
						f.H.pbwt.pass(f.H.matrixView(), draws_of(f.H, R), kind, pbwt_schedule::inline_pass, team);
						ASSERT_EQ(f.H.pbwt_order, want.order);
						ASSERT_EQ(f.H.pbwt_rank, want.rank);
						ASSERT_EQ(f.H.pbwt_neighbours, want.neighbours);
					}
				}
}

TEST(Pbwt, PassSplitBetweenThreadsMatchesSiteBySitePartitions) {
	pass_teams teams;
	expect_pass_matches_site_by_site(teams, 45, 62, 1, 0, pbwt_pass_kind::all_haplotypes);
}

TEST(Pbwt, PassOverTheReferenceIndexMatchesSiteBySitePartitions) {
	// The reference order named from checkpoints (many, few or one; spacings
	// that cut the 8-site steps), the targets walking on their own; tiny panels.
	struct panel_case {
		int n_site, n_ref_hap;
		uint64_t spacing;
	};
	const panel_case panels[] = {{45, 62, 16}, {45, 62, 5}, {45, 62, 64}, {70, 40, 8},
	                             {130, 120, 64}, {23, 2, 8}, {30, 1, 3}};
	pass_teams teams;
	for (const panel_case& c : panels) {
		SCOPED_TRACE(testing::Message() << "sites " << c.n_site << " refs " << c.n_ref_hap << " spacing " << c.spacing);
		expect_pass_matches_site_by_site(teams, c.n_site, c.n_ref_hap, 0, c.n_site, pbwt_pass_kind::reference_index,
		                                 c.spacing);
	}
}

TEST(Pbwt, ReferenceAlleleChangedAfterAPassIsSeenByTheNext) {
	model_fixture f(40, 30, {2, 1});
	std::mt19937 gen(5);
	f.randomise(gen, 0.3);
	f.H.initPositionalBurrowWheelerTransform(2, 1);
	pbwt_options options = f.H.pbwt.options();
	options.checkpoint_spacing = 8;
	f.H.pbwt.setOptions(options);
	ASSERT_EQ(f.H.pbwt.choosePass(f.H.matrixView()), pbwt_pass_kind::reference_index);
	random_number_generator first(1);
	f.H.updatePositionalBurrowWheelerTransform(draws_of(f.H, first), 2);
	for (uint64_t l = 0; l < 20; l++) f.H.setAllele(l, 4, !f.H.getAllele(l, 4));
	random_number_generator second(1);
	f.H.updatePositionalBurrowWheelerTransform(draws_of(f.H, second), 2);
	const site_by_site_pass want(f.H, 0, counter());
	EXPECT_EQ(f.H.pbwt_order, want.order);
	EXPECT_EQ(f.H.pbwt_neighbours, want.neighbours);
}

TEST(Pbwt, PassBegunEarlyMatchesSiteBySitePartitions) {
	// The draws made and the samples walked before the pass, as a phasing run
	// does beside an iteration: all samples walked, one left for the pass, or
	// draws that are not the pass's (everything walked again); deep
	// selections name more members of a group than it keeps named; the
	// selections made by the pass or sample by sample after it; with seed
	// 2, each sample walked a haplotype at a time, its second one first.
	struct early_case {
		int depth, modulo;
		bool founders;
		int skipped;       // sample left out, -1 none
		bool other_draws;  // the pass draws differently from its beginning
	};
	const early_case cases[] = {{2, 8, true, -1, false}, {2, 3, false, -1, false}, {3, 1, true, 1, false},
	                            {1, 5, true, -1, true},  {6, 2, true, -1, false}, {7, 4, false, 0, false}};
	for (const early_case& c : cases) {
		for (int seed = 1; seed <= 3; seed++) {
			SCOPED_TRACE(testing::Message() << "depth " << c.depth << " modulo " << c.modulo << " skipped " << c.skipped
			                                << " other draws " << c.other_draws << " seed " << seed);
			model_fixture f(90, 64, {2, 1, 2, 2});
			std::mt19937 gen(seed);
			if (c.founders)
				copy_founders(f, gen, 4, 0.3);
			else
				f.randomise(gen, 0.2);
			f.H.initPositionalBurrowWheelerTransform(c.depth, c.modulo);
			// An index first, as after the initial iteration.
			random_number_generator first(99);
			f.H.updatePositionalBurrowWheelerTransform(draws_of(f.H, first), 2);
			random_number_generator early(c.other_draws ? seed + 1000 : seed);
			ASSERT_TRUE(f.H.beginPass(draws_of(f.H, early)));
			for (int i = 0; i < f.G.n_samples; i++) {
				if (i == c.skipped) continue;
				if (seed == 2)
					for (int k = 1; k >= 0; k--) f.H.pbwt.walkSample(i, f.G.genotypes[i]->H0, f.G.genotypes[i]->H1, k);
				else
					f.H.pbwt.walkSample(i, f.G.genotypes[i]->H0, f.G.genotypes[i]->H1);
			}
			random_number_generator R(seed), copy(seed);
			const uint64_t offset = copy.uniform_int(0, (uint32_t)(c.modulo - 1));
			// Selections left to the samples (taken last first), or made by the pass.
			const bool deferred = seed % 2 == 1;
			f.H.updatePositionalBurrowWheelerTransform(draws_of(f.H, R), 3,
			                                          deferred ? pbwt_schedule::deferred : pbwt_schedule::inline_pass);
			if (deferred)
				for (int i = f.G.n_samples - 1; i >= 0; i--) f.H.pbwt.selectSample(i);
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
	f.H.updatePositionalBurrowWheelerTransform(draws_of(f.H, rng));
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
	g.H.updatePositionalBurrowWheelerTransform(draws_of(g.H, rng));
	EXPECT_TRUE(g.H.pbwt_neighbours[0].empty());

	// Depth 0 selects nothing.
	f.H.initPositionalBurrowWheelerTransform(0, 1);
	f.H.updatePositionalBurrowWheelerTransform(draws_of(f.H, rng));
	EXPECT_TRUE(f.H.pbwt_neighbours[0].empty() && f.H.pbwt_neighbours[1].empty());
}

TEST(Pbwt, SlotRepeatsFollowTheSlotNotTheList) {
	// The start order 0, 1, 2, 3, 4.
	pbwt_draws identity;
	identity.start_order = {0, 1, 2, 3, 4};
	// Haploid target 4; depth 2, every site selects. Orders after each site:
	// site 0: 0 3 | 1 2 4 -> slots above: 2, 1
	// site 1: 3 2 | 0 1 4 -> slots above: 1, 0 (1 moved to slot 0: listed again)
	// site 2: 3 | 2 0 1 4 -> slots above: 1, 0 (unchanged: nothing listed)
	model_fixture f(3, 4, {1});
	const bool alleles[3][5] = {{0, 1, 1, 0, 1}, {1, 1, 0, 0, 1}, {1, 1, 1, 0, 1}};
	for (uint64_t l = 0; l < 3; l++)
		for (uint64_t h = 0; h < 5; h++) f.H.setAllele(l, h, alleles[l][h]);
	f.H.initPositionalBurrowWheelerTransform(2, 1);
	f.H.updatePositionalBurrowWheelerTransform(identity);
	EXPECT_EQ(f.H.pbwt_order, std::vector<int>({3, 2, 0, 1, 4}));
	EXPECT_EQ(f.H.pbwt_neighbours[0], std::vector<int>({2, 1, 1, 0}));
	EXPECT_EQ(f.H.pbwt_rank[0], 4);
}


TEST(Pbwt, PassChosenBySizes) {
	// The index pass for a panel of references with few targets; the pass over
	// all haplotypes beyond depth 16, without references, or when the index
	// pass's records (targets x selection sites) outgrow both twice the matrix
	// and 256 MB.
	struct size_case {
		int n_site, n_ref_hap, n_target, depth, modulo;
		pbwt_pass_kind want;
	};
	const size_case cases[] = {{100, 400, 2, 2, 8, pbwt_pass_kind::reference_index},
	                           {100, 400, 2, 16, 8, pbwt_pass_kind::reference_index},
	                           {100, 400, 2, 17, 8, pbwt_pass_kind::all_haplotypes},
	                           {100, 0, 2, 2, 8, pbwt_pass_kind::all_haplotypes},
	                           {20000, 2, 200, 16, 1, pbwt_pass_kind::all_haplotypes}};
	for (const size_case& c : cases) {
		SCOPED_TRACE(testing::Message() << "sites " << c.n_site << " refs " << c.n_ref_hap << " depth " << c.depth);
		model_fixture f(c.n_site, c.n_ref_hap, std::vector<int>((size_t)c.n_target / 2, 2));
		f.H.initPositionalBurrowWheelerTransform(c.depth, c.modulo);
		EXPECT_EQ(f.H.pbwt.choosePass(f.H.matrixView()), c.want);
	}
}

TEST(PbwtDeath, ModuloBelowOneIsRefused) {
	haplotype_set H;
	EXPECT_FATAL(H.initPositionalBurrowWheelerTransform(2, 0), "modulo must be at least 1");
}

}  // namespace
