/*
 * Checks range counting and range selection of a wavelet matrix against answers found by scanning
 * or sorting the same values. Generated values are built into a matrix, then half-open ranges [s,
 * e) are queried, exhaustively for small sizes and at random for larger ones. The generators have
 * fixed seeds and are shared by successive steps, so adding or reordering draws changes all later
 * values. One test instead compares the matrix with its own earlier answers, from several threads.
 */
#include "wavelet_matrix.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

enum class fill { permutation, repeats, sparse_top, extremes };

// Every value must fit in the given bits. The permutation ignores bits, so the caller must pick n
// <= 2^bits: 65 values need 7 bits, as 6 reach only 63.
std::vector<uint32_t> make_values(uint32_t n, int bits, fill kind, std::mt19937_64& rng) {
	// 64 bits wide, as 2^32 for bits = 32 would not fit in 32.
	const uint64_t top = 1ull << bits;
	std::vector<uint32_t> v(n);
	switch (kind) {
	case fill::permutation:
		std::iota(v.begin(), v.end(), 0u);
		std::shuffle(v.begin(), v.end(), rng);
		break;
	case fill::repeats:
		for (auto& x : v) x = (uint32_t)(rng() % top);
		break;
	// With 12 bits, top / 16 is 256: the values are 0, 256, 512, 768 or 1024, plus 0 or 1, so at
	// most 1025 of a possible 4095. Below 4 bits the step would be 0.
	case fill::sparse_top:
		// Few distinct values, the high bits mostly clear: whole levels of zeros.
		for (auto& x : v) x = (uint32_t)((rng() % 5) * (top / 16) + (rng() % 2));
		break;
	// Values 0 to 2 and the three largest, so that the top bits are either all clear or all set.
	case fill::extremes:
		for (auto& x : v) x = (uint32_t)(rng() % 2 ? top - 1 - rng() % 3 : rng() % 3);
		break;
	}
	return v;
}

uint32_t brute_count_less(const std::vector<uint32_t>& v, uint32_t s, uint32_t e, uint32_t x) {
	uint32_t c = 0;
	for (uint32_t i = s; i < e; i++) c += v[i] < x;
	return c;
}

// Probes below, at and above values of the range and of the whole set.
std::vector<uint32_t> probes(const std::vector<uint32_t>& v, uint32_t s, uint32_t e, int bits, std::mt19937_64& rng) {
	const uint64_t top = 1ull << bits;
	std::vector<uint32_t> xs = {0, 1, (uint32_t)(top - 1), 0xFFFFFFFFu, (uint32_t)(rng() % top)};
	// For 32 bits this value would wrap to 0, which is already in the list.
	if (bits < 32) xs.push_back((uint32_t)top);
	if (!v.empty()) {
		const uint32_t a = v[(uint32_t)(rng() % v.size())];
		xs.push_back(a);
		// The pair a, a + 1 tells less from less-or-equal: the two counts differ by the copies of
		// a in the range. If a is the largest 32-bit value, a + 1 wraps to 0, whose count is 0.
		xs.push_back(a + 1);
	}
	if (s < e) {
		const uint32_t a = v[s + (uint32_t)(rng() % (e - s))];
		xs.push_back(a);
		xs.push_back(a + 1);
	}
	return xs;
}

// A failed ASSERT leaves only this function, so callers wrap it in ASSERT_NO_FATAL_FAILURE to stop
// as well.
void check_range(const wavelet_matrix& wm, const std::vector<uint32_t>& v, uint32_t s, uint32_t e, int bits,
				 std::mt19937_64& rng, const std::string& where) {
	for (uint32_t x : probes(v, s, e, bits, rng))
		ASSERT_EQ(wm.countLess(s, e, x), brute_count_less(v, s, e, x)) << where << " [" << s << "," << e << ") x=" << x;
	// Empty ranges have had their counts checked above; they have no kth value to ask for.
	if (s >= e) return;
	std::vector<uint32_t> sorted(v.begin() + s, v.begin() + e);
	std::sort(sorted.begin(), sorted.end());
	const uint32_t len = e - s;
	std::vector<uint32_t> ks = {0, len - 1, (uint32_t)(rng() % len), len / 2};
	// Short ranges try every k, which includes all ranges of the exhaustively tested sizes; longer
	// ones try the first, last, middle and a random k.
	if (len <= 70) {
		ks.resize(len);
		std::iota(ks.begin(), ks.end(), 0u);
	}
	for (uint32_t k : ks)
		ASSERT_EQ(wm.kthSmallest(s, e, k), sorted[k]) << where << " [" << s << "," << e << ") k=" << k;
}

struct matrix_case {
	uint32_t n;
	int bits;
	fill kind;
};

std::string describe(const matrix_case& c) {
	// Indexed by the enum's value: the names must keep the order of fill.
	static const char* names[] = {"permutation", "repeats", "sparse_top", "extremes"};
	return "n=" + std::to_string(c.n) + " bits=" + std::to_string(c.bits) + " " + names[(int)c.kind];
}

}  // namespace

// One matrix rebuilt through every case, larger and smaller in turn, so that
// anything left over from an earlier build would show.
TEST(WaveletMatrix, MatchesBruteForceOverSizesAndValueKinds) {
	// Sizes 63, 64 and 65 lie on either side of a 64-bit word's end, and bits run from 1 to the
	// full 32.
	const std::vector<matrix_case> cases = {
		{1000, 10, fill::permutation}, {0, 5, fill::repeats},		 {1, 1, fill::repeats},
		{2, 1, fill::permutation},	   {63, 6, fill::permutation},	 {64, 6, fill::permutation},
		{65, 7, fill::permutation},	   {65, 3, fill::repeats},		 {64, 1, fill::repeats},
		{63, 12, fill::sparse_top},	   {1000, 20, fill::permutation}, {1000, 4, fill::repeats},
		{1000, 16, fill::sparse_top},  {2, 32, fill::extremes},		 {65, 32, fill::extremes},
		{1000, 32, fill::repeats},	   {1000, 31, fill::extremes},	 {32000, 15, fill::permutation},
		{0, 32, fill::repeats},		   {130, 8, fill::repeats},
	};
	std::mt19937_64 rng(17);
	wavelet_matrix wm;
	// A matrix that was never built must answer as an empty one.
	EXPECT_EQ(wm.size(), 0u);
	EXPECT_EQ(wm.countLess(0, 0, 5), 0u);
	for (const auto& c : cases) {
		const std::string where = describe(c);
		const std::vector<uint32_t> v = make_values(c.n, c.bits, c.kind, rng);
		wm.build(v.data(), c.n, c.bits);
		ASSERT_EQ(wm.size(), c.n) << where;
		// Every range, empty ones included: 65 values give 66 * 67 / 2 = 2211 of them.
		if (c.n <= 65) {
			for (uint32_t s = 0; s <= c.n; s++)
				for (uint32_t e = s; e <= c.n; e++) ASSERT_NO_FATAL_FAILURE(check_range(wm, v, s, e, c.bits, rng, where));
		} else {
			for (int q = 0; q < 400; q++) {
				// Drawn modulo n + 1, so that a range can start or end at n itself.
				uint32_t s = (uint32_t)(rng() % (c.n + 1)), e = (uint32_t)(rng() % (c.n + 1));
				if (s > e) std::swap(s, e);
				// Short ranges as the phasing asks them, and empty ones.
				if (q % 4 == 0) e = std::min(c.n, s + (uint32_t)(rng() % 40));
				// Comes after the short ranges and wins where both apply, as at q = 20.
				if (q % 10 == 0) e = s;
				ASSERT_NO_FATAL_FAILURE(check_range(wm, v, s, e, c.bits, rng, where));
			}
			ASSERT_NO_FATAL_FAILURE(check_range(wm, v, 0, c.n, c.bits, rng, where));
		}
	}
}

// A permutation's kth smallest over the whole set is k itself, and countLess
// over a prefix is the number of earlier positions holding a smaller value.
TEST(WaveletMatrix, WholePermutationRanksAndSelects) {
	const uint32_t n = 4096;
	std::mt19937_64 rng(3);
	std::vector<uint32_t> v(n);
	std::iota(v.begin(), v.end(), 0u);
	std::shuffle(v.begin(), v.end(), rng);
	wavelet_matrix wm;
	wm.build(v.data(), n, 12);
	for (uint32_t k = 0; k < n; k++) ASSERT_EQ(wm.kthSmallest(0, n, k), k);
	// The last x, 4096, is one past the largest 12-bit value and must count the whole set.
	for (uint32_t x = 0; x <= n; x++) ASSERT_EQ(wm.countLess(0, n, x), x);
	// Holds the values before position i in sorted order, so the insertion point of v[i] is the
	// number of smaller ones. For values 5, 2, 7, at i = 2 it holds 2, 5 and the point is 2;
	// counting 7 itself then gives 3.
	std::vector<uint32_t> seen;
	for (uint32_t i = 0; i < n; i++) {
		const uint32_t smaller = (uint32_t)(std::lower_bound(seen.begin(), seen.end(), v[i]) - seen.begin());
		ASSERT_EQ(wm.countLess(0, i, v[i]), smaller) << i;
		ASSERT_EQ(wm.countLess(0, i + 1, v[i] + 1), smaller + 1) << i;
		seen.insert(seen.begin() + smaller, v[i]);
	}
}

// Queries from several threads at once on one matrix give the answers of a
// single thread (under the ThreadSanitizer build this also catches any
// scratch state shared by the const queries).
TEST(WaveletMatrix, ConcurrentQueriesAgree) {
	const uint32_t n = 20000;
	std::mt19937_64 rng(5);
	std::vector<uint32_t> v = make_values(n, 15, fill::permutation, rng);
	wavelet_matrix wm;
	wm.build(v.data(), n, 15);
	struct query {
		uint32_t s, e, x, k, less, kth;
	};
	std::vector<query> qs(3000);
	for (auto& q : qs) {
		q.s = (uint32_t)(rng() % n);
		// At least one position long, since s < n; the modulus for k below is therefore never 0.
		q.e = std::min(n, q.s + 1 + (uint32_t)(rng() % 100));
		q.x = (uint32_t)(rng() % n);
		q.k = (uint32_t)(rng() % (q.e - q.s));
		q.less = wm.countLess(q.s, q.e, q.x);
		q.kth = wm.kthSmallest(q.s, q.e, q.k);
	}
	// Each thread adds to its own element, so no lock is needed, and the totals are read only
	// after the joins. A query adds at most 1 per repeat, even if both answers differ.
	std::vector<int> wrong(4, 0);
	std::vector<std::thread> threads;
	for (int t = 0; t < 4; t++)
		threads.emplace_back([&, t] {
			for (int rep = 0; rep < 20; rep++)
				for (const auto& q : qs)
					wrong[t] += wm.countLess(q.s, q.e, q.x) != q.less || wm.kthSmallest(q.s, q.e, q.k) != q.kth;
		});
	for (auto& th : threads) th.join();
	EXPECT_EQ(wrong, std::vector<int>(4, 0));
}
