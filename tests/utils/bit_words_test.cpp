// The bit helpers against plain bit-by-bit references, in both bit orders.
#include "bit_words.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

// The index must lie in 0 to 63, since shifting a 64-bit word by more is undefined. Bit 0 is the
// lowest bit for lsb and the highest for msb.
bool lsb(uint64_t w, int i) { return (w >> i) & 1; }
bool msb(uint64_t w, int i) { return (w >> (63 - i)) & 1; }

// Random words, some sparse, some dense, and the edge patterns.
std::vector<uint64_t> words(std::mt19937_64& rng, size_t n) {
	std::vector<uint64_t> w(n);
	for (size_t i = 0; i < n; i++) {
		const uint64_t x = rng();
		// ANDing three draws leaves a bit set one time in eight, ORing them seven times in eight.
		// The last case alternates all zeros (i = 3, 11) with all ones (i = 7, 15).
		switch (i % 4) {
		case 0: w[i] = x; break;
		case 1: w[i] = x & rng() & rng(); break;
		case 2: w[i] = x | rng() | rng(); break;
		default: w[i] = i % 8 == 3 ? 0 : ~0ull; break;
		}
	}
	return w;
}

}  // namespace

TEST(BitWords, TransposesMoveEachBitToItsMirrorInTheirOrder) {
	std::mt19937_64 rng(11);
	for (int round = 0; round < 50; round++) {
		const std::vector<uint64_t> in = words(rng, 64);
		std::vector<uint64_t> low(in), high(in);
		transpose64_lsb_first(low.data());
		transpose64_msb_first(high.data());
		int wrong_low = 0, wrong_high = 0;
		for (int i = 0; i < 64; i++)
			for (int j = 0; j < 64; j++) {
				// Mismatches are counted and asserted once per round, not for each of the 4096
				// bits.
				wrong_low += lsb(low[(size_t)i], j) != lsb(in[(size_t)j], i);
				wrong_high += msb(high[(size_t)i], j) != msb(in[(size_t)j], i);
			}
		ASSERT_EQ(wrong_low, 0) << "round " << round;
		ASSERT_EQ(wrong_high, 0) << "round " << round;
	}
	// The orders differ: one bit set off the diagonals lands elsewhere.
	std::vector<uint64_t> low(64, 0), high(64, 0);
	// Bit 5 of word 1 goes to bit 1 of word 5 counting from the low end. From the high end it is
	// bit 58, so it goes to word 58, bit 1, which is 1 << 62.
	low[1] = high[1] = 1ull << 5;
	transpose64_lsb_first(low.data());
	transpose64_msb_first(high.data());
	EXPECT_EQ(low[5], 1ull << 1);
	EXPECT_EQ(high[58], 1ull << 62);
}

// Haplotype i of a row is bit 7 - i % 8 of byte i / 8.
TEST(BitWords, RowWordsInBothOrdersOfEveryLength) {
	std::mt19937_64 rng(5);
	for (int round = 0; round < 200; round++) {
		unsigned char bytes[8];
		// Every fifth round is all ones, so a byte beyond the available count would show up as set
		// bits.
		for (unsigned char& b : bytes) b = (unsigned char)(round % 5 == 0 ? 0xFF : rng());
		const uint64_t low = haplotype_word(bytes);
		// Zero bytes must give an empty word, and 9 must act like 8 because the array ends there.
		for (uint64_t available = 0; available <= 9; available++) {
			const uint64_t high = row_word_msb_first(bytes, available);
			int wrong = 0;
			for (int i = 0; i < 64; i++) {
				const bool in_row = (uint64_t)i / 8 < available && ((bytes[i / 8] >> (7 - i % 8)) & 1);
				wrong += msb(high, i) != in_row;
				// haplotype_word takes no length, so it is compared only when the whole word is
				// available.
				if (available >= 8) wrong += lsb(low, i) != in_row;
			}
			ASSERT_EQ(wrong, 0) << "round " << round << ", " << available << " bytes";
		}
	}
}

TEST(BitWords, BitCountOfEveryKindOfWord) {
	std::mt19937_64 rng(3);
	std::vector<uint64_t> all = words(rng, 4000);
	// Adds single set bits, runs of 64 down to 1 ones, and words with a single bit clear.
	for (int i = 0; i < 64; i++) all.push_back(1ull << i), all.push_back(~0ull >> i), all.push_back(~(1ull << i));
	for (const uint64_t w : all) {
		uint32_t n = 0;
		for (int i = 0; i < 64; i++) n += lsb(w, i);
		ASSERT_EQ(bit_count64(w), n) << std::hex << w;
	}
}
