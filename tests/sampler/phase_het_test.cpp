#include "random_number_generator.h"
#include "sampler.h"

#include <gtest/gtest.h>

namespace {

// Packs (first, second) allele pairs, iteration 0 first, into an HS value.
int hs_of(const std::vector<std::pair<int, int>>& pairs) {
	int hs = 0;
	for (size_t c = 0; c < pairs.size(); c++) hs |= (pairs[c].first << (2 * c)) | (pairs[c].second << (2 * c + 1));
	return hs;
}

}  // namespace

TEST(PhaseHet, MajorityOverIterationsInBothOrientations) {
	struct tcase {
		const char* name;
		int nmain;
		std::vector<std::pair<int, int>> previous, current;
		bool first, second, expected;
	};
	std::vector<tcase> cases = {
		// 0 votes ALT, 1 votes REF, 2 is swapped and its second haplotype votes ALT.
		{"three iterations, two for ALT", 3, {{0, 1}, {0, 1}, {1, 0}}, {{1, 0}, {0, 1}, {0, 1}}, 0, 1, true},
		// Same pairs against a previous site written 1|0: the orientations flip.
		{"previous written 1|0", 3, {{0, 1}, {0, 1}, {1, 0}}, {{1, 0}, {0, 1}, {0, 1}}, 1, 0, false},
		{"homozygous iterations do not vote", 3, {{0, 1}, {1, 1}, {0, 1}}, {{1, 0}, {0, 1}, {0, 0}}, 0, 1, true},
		// Bits of iterations beyond nmain are ignored.
		{"only nmain iterations read", 1, {{0, 1}, {0, 1}, {0, 1}}, {{0, 1}, {1, 0}, {1, 0}}, 0, 1, false},
		{"fifteen iterations", 15, std::vector<std::pair<int, int>>(15, {1, 0}),
		 std::vector<std::pair<int, int>>(15, {0, 1}), 1, 0, false},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.name);
		EXPECT_EQ(phaseHet(c.nmain, hs_of(c.current), hs_of(c.previous), c.first, c.second), c.expected);
	}
}

TEST(PhaseHet, TiesAreBrokenByOneDrawEach) {
	// Tied votes (1 against 1) and no vote at all both draw once from rng.
	int tied_previous = hs_of({{0, 1}, {0, 1}}), tied_current = hs_of({{1, 0}, {0, 1}});
	int no_vote_previous = hs_of({{0, 0}, {1, 1}}), no_vote_current = hs_of({{1, 0}, {0, 1}});
	for (int seed : {1, 2, 3, 42, 15052011}) {
		SCOPED_TRACE(seed);
		random_number_generator replica;
		replica.reseed(seed);
		bool expected_first = replica.uniform_double() < 0.5;
		bool expected_second = replica.uniform_double() < 0.5;
		rng.reseed(seed);
		EXPECT_EQ(phaseHet(2, tied_current, tied_previous, 0, 1), expected_first);
		EXPECT_EQ(phaseHet(2, no_vote_current, no_vote_previous, 0, 1), expected_second);
		// A decided vote draws nothing.
		EXPECT_TRUE(phaseHet(1, hs_of({{1, 0}}), hs_of({{0, 1}}), 0, 1));
		EXPECT_EQ(rng.uniform_double(), replica.uniform_double());
	}
}
