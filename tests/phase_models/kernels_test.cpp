// Every kernel table this CPU can run: close to the strict-order reference, and
// the vectorised tables bit for bit equal to the portable one (a run must give
// the same output on every CPU), at sizes around the vector and lane widths.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "hmm_kernels.h"
#include "reference_kernels.h"

namespace {

struct kernel_case {
	const hmm_kernels* k;
	uint32_t K;
};

void PrintTo(const kernel_case& c, std::ostream* os) { *os << c.k->name << " K=" << c.K; }

// Around every width the tables split K by: 4 partial sums, 8 and 16 states
// per vector, 32 lanes, and 16/G states of G slots.
std::vector<kernel_case> cases_of(const std::vector<const hmm_kernels*>& tables) {
	std::vector<kernel_case> cases;
	for (const hmm_kernels* k : tables)
		for (uint32_t K : {1u, 2u, 3u, 4u, 5u, 7u, 8u, 9u, 12u, 15u, 16u, 17u, 24u, 31u, 32u, 33u, 47u, 48u, 63u, 64u,
		                   65u, 97u, 1000u, 1001u})
			cases.push_back({k, K});
	return cases;
}

std::string case_name(const testing::TestParamInfo<kernel_case>& info) {
	return std::string(info.param.k->name) + "_K" + std::to_string(info.param.K);
}

// Every output of every kernel on one set of inputs, in one list of floats.
struct kernel_outputs {
	std::vector<float> values;
	std::vector<unsigned char> packed;
	uint32_t alt = 0;
};

class KernelTest : public testing::TestWithParam<kernel_case> {
protected:
	kernel_outputs run(const hmm_kernels& kern, uint32_t K) {
		std::mt19937 gen(12345 + K);
		auto uniform = [&](size_t n, float lo, float hi) {
			std::uniform_real_distribution<float> d(lo, hi);
			std::vector<float> v(n);
			for (float& x : v) x = d(gen);
			return v;
		};
		auto bits = [&]() {
			std::vector<unsigned char> row((K + 7) / 8);
			for (unsigned char& b : row) b = (unsigned char)(gen() & 0xFF);
			return row;
		};
		kernel_outputs out;
		auto keep = [&](const std::vector<float>& v) { out.values.insert(out.values.end(), v.begin(), v.end()); };

		const std::vector<float> prev = uniform(K, 0.0f, 1.0f), alpha = uniform(K, 0.0f, 1.0f);
		const std::vector<unsigned char> row = bits(), next = bits();
		for (const float* p : {(const float*)nullptr, prev.data()}) {
			std::vector<float> cur(K);
			const float sum = kern.hap_forward(p, cur.data(), row.data(), K, 1.3f, 0.02f, 0.9f, 0.1f);
			keep(cur);
			keep({sum});
		}
		std::vector<float> B = uniform(K, 0.5f, 2.0f), sums(4);
		kern.hap_backward(B.data(), alpha.data(), next.data(), row.data(), K, 0.7f, 0.2f, 0.05f, sums.data());
		keep(B);
		keep(sums);

		const std::vector<float> prev8 = uniform(8 * K, 0.0f, 1.0f), state_sum = uniform(K, 0.0f, 8.0f);
		const std::vector<float> b = uniform(8, 0.0f, 0.1f), em0 = uniform(8, 0.0f, 1.0f), em1 = uniform(8, 0.0f, 1.0f);
		std::vector<float> cur8(8 * K), lanes(8), per_state(K);
		kern.dip_run(prev8.data(), cur8.data(), row.data(), K, 0.9f, b.data(), em0.data(), em1.data(), lanes.data());
		keep(cur8);
		keep(lanes);
		for (const float* m : {state_sum.data(), (const float*)nullptr}) {
			kern.dip_merge(m, cur8.data(), row.data(), K, 0.8f, 0.01f, em0.data(), em1.data(), lanes.data());
			keep(cur8);
			keep(lanes);
		}
		// Rows of distinct lanes: every step from gp to g slots, splits both ways.
		struct slot_step {
			uint32_t gp, g;
			bool low;
		};
		for (const slot_step& st : {slot_step{1, 1, false}, slot_step{2, 2, false}, slot_step{4, 4, false},
		                            slot_step{8, 8, false}, slot_step{1, 2, false}, slot_step{2, 4, false},
		                            slot_step{2, 4, true}, slot_step{4, 8, false}, slot_step{4, 8, true}}) {
			std::vector<float> cur(st.g * K), slot_sum(st.g);
			kern.dip_run_slots(prev8.data(), st.gp, cur.data(), st.g, st.low, row.data(), K, 0.9f, b.data(), em0.data(),
			                   em1.data(), slot_sum.data());
			keep(cur);
			keep(slot_sum);
		}
		for (uint32_t g : {1u, 2u})
			for (const float* m : {state_sum.data(), (const float*)nullptr}) {
				std::vector<float> cur(g * K), slot_sum(g);
				kern.dip_merge_slots(m, cur.data(), g, row.data(), K, 0.8f, 0.01f, em0.data(), em1.data(), slot_sum.data());
				keep(cur);
				keep(slot_sum);
			}
		kern.dip_state_sums(prev8.data(), K, per_state.data());
		keep(per_state);
		const std::vector<float> beta8 = uniform(8 * K, 0.0f, 1.0f), c = uniform(8, 0.0f, 0.01f);
		std::vector<float> M(64);
		kern.dip_segment(prev8.data(), beta8.data(), K, 0.95f, c.data(), M.data());
		keep(M);

		// A matrix row of 2000 haplotypes (plus the 3 bytes the gathers may read),
		// K distinct haplotypes in ascending order as the states.
		std::vector<unsigned char> mrow(250 + 3);
		for (unsigned char& x : mrow) x = (unsigned char)(gen() & 0xFF);
		std::vector<uint32_t> haps(2000);
		for (uint32_t h = 0; h < 2000; h++) haps[h] = h;
		std::shuffle(haps.begin(), haps.end(), gen);
		haps.resize(K);
		std::sort(haps.begin(), haps.end());
		std::vector<uint32_t> byte(K), bit(K);
		for (uint32_t k = 0; k < K; k++) byte[k] = haps[k] >> 3, bit[k] = haps[k] & 7;
		out.packed.resize((K + 7) / 8);
		out.alt = kern.state_row(mrow.data(), byte.data(), bit.data(), K, out.packed.data());
		for (uint32_t k = 0; k < K; k++)
			EXPECT_EQ((out.packed[k / 8] >> (k % 8)) & 1, (mrow[haps[k] / 8] >> (7 - haps[k] % 8)) & 1) << "state " << k;
		return out;
	}
};

// Every table this CPU can run, the portable one included.
class KernelsNearReference : public KernelTest {};

TEST_P(KernelsNearReference, CloseToStrictStateOrder) {
	const uint32_t K = GetParam().K;
	const kernel_outputs got = run(*GetParam().k, K), want = run(reference_kernels::table, K);
	ASSERT_EQ(got.values.size(), want.values.size());
	// Only the order of additions differs; a sum of 1000 states added one by one
	// drifts by about 1e-5 of its value.
	for (size_t i = 0; i < got.values.size(); i++)
		ASSERT_NEAR(got.values[i], want.values[i], 1e-4f * std::fabs(want.values[i]) + 1e-30f) << "output " << i;
	EXPECT_EQ(got.packed, want.packed);
	EXPECT_EQ(got.alt, want.alt);
}

INSTANTIATE_TEST_SUITE_P(Available, KernelsNearReference, testing::ValuesIn(cases_of(hmm_kernels_available())),
                         case_name);

// Every vector table built in against the portable one; a table this CPU
// cannot run is skipped, not left out, so that the report shows it.
class VectorKernels : public KernelTest {};

TEST_P(VectorKernels, SameBitsAsThePortableKernels) {
	const std::vector<const hmm_kernels*> available = hmm_kernels_available();
	if (std::find(available.begin(), available.end(), GetParam().k) == available.end())
		GTEST_SKIP() << "this CPU cannot run the " << GetParam().k->name << " kernels";
	const uint32_t K = GetParam().K;
	const kernel_outputs got = run(*GetParam().k, K), want = run(hmm_kernels_portable, K);
	ASSERT_EQ(got.values.size(), want.values.size());
	for (size_t i = 0; i < got.values.size(); i++) {
		uint32_t a, b;
		std::memcpy(&a, &got.values[i], 4);
		std::memcpy(&b, &want.values[i], 4);
		ASSERT_EQ(a, b) << "output " << i << ": " << got.values[i] << " against " << want.values[i];
	}
	EXPECT_EQ(got.packed, want.packed);
	EXPECT_EQ(got.alt, want.alt);
}

INSTANTIATE_TEST_SUITE_P(Built, VectorKernels, testing::ValuesIn(cases_of({&hmm_kernels_avx2, &hmm_kernels_avx512})),
                         case_name);

TEST(KernelDispatch, BestIsTheWidestAvailableUnlessForced) {
	const std::vector<const hmm_kernels*> list = hmm_kernels_available();
	ASSERT_FALSE(list.empty());
	EXPECT_EQ(list.front(), &hmm_kernels_portable);
	EXPECT_EQ(&hmm_kernels_best(), list.back());
	hmm_kernels_force(&hmm_kernels_portable);
	EXPECT_EQ(&hmm_kernels_best(), &hmm_kernels_portable);
	hmm_kernels_force(nullptr);
	EXPECT_EQ(&hmm_kernels_best(), list.back());
}

}  // namespace
