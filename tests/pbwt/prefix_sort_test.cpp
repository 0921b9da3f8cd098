#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <numeric>
#include <random>

#include "haplotype_set.h"
#include "prefix_sort.h"
#include "thread_team.h"

namespace {

std::unique_ptr<haplotype_set> make_set(uint64_t n_hap, uint64_t n_site) {
	std::unique_ptr<haplotype_set> H(new haplotype_set());
	H->n_site = n_site;
	H->n_hap = n_hap;
	H->n_ref_hap = n_hap;
	H->n_target_hap = 0;
	H->allocateMatrix();
	return H;
}

enum class panel { random, founders, single_sites };

// random: ALT with probability 0.3. founders: copies of 3 founders with rare
// mutations, so many haplotypes are identical and prefixes shared long.
// single_sites: haplotype h carries one ALT, at site h * 37 mod n_site, or
// none: the breaks fall at sites spread over every block and its edges.
void fill(haplotype_set& H, panel kind, std::mt19937& gen) {
	const uint64_t S = H.n_site, N = H.n_hap;
	if (kind == panel::random) {
		std::bernoulli_distribution alt(0.3);
		for (uint64_t l = 0; l < S; l++)
			for (uint64_t h = 0; h < N; h++) H.setAllele(l, h, alt(gen));
	} else if (kind == panel::founders) {
		std::vector<std::vector<bool>> founder(3, std::vector<bool>(S));
		std::bernoulli_distribution alt(0.4), mutate(0.002);
		for (auto& f : founder)
			for (uint64_t l = 0; l < S; l++) f[l] = alt(gen);
		std::uniform_int_distribution<int> pick(0, 2);
		for (uint64_t h = 0; h < N; h++) {
			const std::vector<bool>& f = founder[(size_t)pick(gen)];
			for (uint64_t l = 0; l < S; l++) H.setAllele(l, h, f[l] != mutate(gen));
		}
	} else {
		for (uint64_t h = 0; h < N; h++)
			if (h % 5 != 4) H.setAllele(h * 37 % S, h, true);
	}
}

struct brute_force {
	std::vector<uint32_t> order, lcp;
};

brute_force sort_by_columns(const haplotype_set& H, uint64_t n) {
	brute_force B;
	B.order.resize(n);
	std::iota(B.order.begin(), B.order.end(), 0u);
	std::stable_sort(B.order.begin(), B.order.end(), [&](uint32_t a, uint32_t b) {
		for (uint64_t l = 0; l < H.n_site; l++)
			if (H.getAllele(l, a) != H.getAllele(l, b)) return H.getAllele(l, a) < H.getAllele(l, b);
		return false;
	});
	B.lcp.assign(n, 0);
	for (uint64_t i = 1; i < n; i++) {
		uint64_t l = 0;
		while (l < H.n_site && H.getAllele(l, B.order[i - 1]) == H.getAllele(l, B.order[i])) l++;
		B.lcp[i] = (uint32_t)l;
	}
	return B;
}

void expect_sorted(const prefix_sort& P, const brute_force& B) {
	ASSERT_EQ(P.order, B.order);
	ASSERT_EQ(P.lcp, B.lcp);
	ASSERT_EQ(P.position.size(), P.order.size());
	for (uint32_t i = 0; i < P.n; i++) ASSERT_EQ(P.position[P.order[i]], i);
}

TEST(PrefixSort, MatchesBruteForceWithAnyTeam) {
	struct shape {
		uint64_t n, n_site;
	};
	// Up to 1,300 sites: stretches of 1, 2, 4 and 8 blocks; 300 haplotypes
	// over 8 sites differ in one byte of their words.
	const shape shapes[] = {{0, 10},  {1, 10},   {2, 1},    {2, 65},    {7, 63},    {13, 64},   {64, 65},
	                        {65, 200}, {131, 1}, {200, 128}, {301, 200}, {150, 0}, {150, 1300}, {300, 777}, {300, 8}};
	thread_team teams[] = {thread_team(1), thread_team(2), thread_team(3), thread_team(8)};
	for (panel kind : {panel::random, panel::founders, panel::single_sites})
		for (const shape& z : shapes) {
			if (kind == panel::single_sites && !z.n_site) continue;
			SCOPED_TRACE(testing::Message() << "panel " << (int)kind << ", " << z.n << " x " << z.n_site);
			std::mt19937 gen((unsigned)(z.n * 1000 + z.n_site));
			auto H = make_set(z.n, z.n_site);
			fill(*H, kind, gen);
			const brute_force B = sort_by_columns(*H, z.n);
			for (thread_team& team : teams) {
				SCOPED_TRACE(testing::Message() << team.size() << " threads");
				prefix_sort P;
				P.build(H->matrixView(), z.n, team);
				EXPECT_EQ(P.n, (uint32_t)z.n);
				EXPECT_EQ(P.n_site, (uint32_t)z.n_site);
				expect_sorted(P, B);
			}
		}
}

TEST(PrefixSort, FirstHaplotypesOfAWiderSet) {
	// The columns after n_hap (targets) must not be read into the order, and
	// the last rows' bytes are read up to the row's end only.
	std::mt19937 gen(5);
	auto H = make_set(203, 130);
	fill(*H, panel::founders, gen);
	thread_team team(3);
	for (uint64_t n : {1, 64, 100, 200, 203}) {
		SCOPED_TRACE(n);
		prefix_sort P;
		P.build(H->matrixView(), n, team);
		expect_sorted(P, sort_by_columns(*H, n));
	}
	// Rebuilt from another set: nothing kept from the first.
	auto G = make_set(40, 3);
	fill(*G, panel::random, gen);
	prefix_sort P;
	P.build(H->matrixView(), 203, team);
	P.build(G->matrixView(), 40, team);
	expect_sorted(P, sort_by_columns(*G, 40));
}

TEST(PrefixSort, RangeMatchesBruteForce) {
	// Panels long enough for several runs of minima, with groups of identical
	// haplotypes spanning runs.
	thread_team team(2);
	for (uint64_t n : {1, 5, 33, 64, 700, 1100}) {
		SCOPED_TRACE(n);
		std::mt19937 gen((unsigned)n);
		auto H = make_set(n, 150);
		fill(*H, panel::founders, gen);
		prefix_sort P;
		P.build(H->matrixView(), n, team);
		std::uniform_int_distribution<uint32_t> pos(0, (uint32_t)n - 1), site(0, 152);
		for (int q = 0; q < 3000; q++) {
			const uint32_t i = pos(gen), l = q < 4 ? (uint32_t)(q < 2 ? 0 : 149 + q) : site(gen);
			uint32_t s = i, e = i + 1;
			while (s > 0 && P.lcp[s] > l) s--;
			while (e < n && P.lcp[e] > l) e++;
			ASSERT_EQ(P.range(i, l), std::make_pair(s, e)) << "i " << i << ", site " << l;
			// Below n_site, the range is the set of haplotypes equal to order[i]
			// at sites 0..l.
			if (q % 300 == 0 && l < 150)
				for (uint32_t j = 0; j < n; j++) {
					bool same = true;
					for (uint32_t k = 0; k <= l && same; k++)
						same = H->getAllele(k, P.order[j]) == H->getAllele(k, P.order[i]);
					ASSERT_EQ(same, j >= s && j < e) << "i " << i << ", j " << j << ", site " << l;
				}
		}
	}
}

}  // namespace
