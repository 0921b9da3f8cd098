#include "ligater.h"

#include <gtest/gtest.h>

namespace {

// Two diploid samples (numbers 1 and 2) behind one haploid sample 0.
ligater make_ligater(int nmain) {
	ligater L;
	L.nmain = nmain;
	L.nsamples = 3;
	L.n_haploid = 1;
	L.n_diploid = 2;
	L.max_ploidy = 2;
	L.diploid_index = {1, 2};
	L.switch_flags.assign(nmain * 2, false);
	L.distances.assign(nmain * 2 * 2, 0);
	return L;
}

}  // namespace

TEST(LigaterSwitching, DecisionTable) {
	struct tcase {
		bool before;
		int same, swapped;
		bool after;
	};
	std::vector<tcase> cases = {
		{true, 1, 2, true},	 {true, 2, 2, false},  {true, 3, 2, false},
		{false, 1, 2, false}, {false, 0, 0, false}, {false, 3, 2, true},
	};
	ligater L = make_ligater(1);
	for (const auto& c : cases) {
		SCOPED_TRACE(testing::Message() << c.before << " " << c.same << " " << c.swapped);
		L.switch_flags[1] = c.before;
		L.distances = {0, 0, c.same, c.swapped};
		EXPECT_EQ(L.update_switching(), c.before != c.after ? 1 : 0);
		EXPECT_EQ(L.switch_flags[1], c.after);
		EXPECT_FALSE(L.switch_flags[0]);
		EXPECT_EQ(L.distances, std::vector<int>(4, 0));
	}
}

TEST(LigaterSwitching, DistancesAndHaplotypeSwaps) {
	ligater L = make_ligater(15);
	// Iteration 14 uses bits 28 and 29; sample 0 is haploid and never counted.
	int32_t buffer[3] = {1, 1 << 28, 0b0110};
	int32_t body[3] = {0, 2 << 28, 0b1001};
	L.add_distances(buffer, body);
	EXPECT_EQ(L.distances[2 * 14], 2);      // sample 1, iteration 14: same orientation
	EXPECT_EQ(L.distances[2 * 14 + 1], 0);  // swapped
	EXPECT_EQ(L.distances[2 * 15], 2);      // sample 2, iteration 0
	EXPECT_EQ(L.distances[2 * 16], 2);      // sample 2, iteration 1
	EXPECT_EQ(L.distances[2 * 17], 0);      // sample 2, iteration 2: both 0
	EXPECT_EQ(L.update_switching(), 3);

	// Only flagged iterations with two different alleles swap; the haploid
	// sample and unflagged iterations pass unchanged.
	int32_t hs[3] = {0b01, (2 << 28) | 0b01, 0b111001};
	L.updateHS(hs);
	EXPECT_EQ(hs[0], 0b01);
	EXPECT_EQ(hs[1], (1 << 28) | 0b01);
	EXPECT_EQ(hs[2], 0b110110);
}
