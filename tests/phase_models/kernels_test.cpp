// Every vectorised kernel table this CPU can run against the strict-order
// scalar reference, at sizes around the vector widths.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "hmm_kernels.h"

namespace {

struct kernel_case {
	const hmm_kernels* k;
	uint32_t K;
};

std::vector<kernel_case> all_cases() {
	std::vector<kernel_case> cases;
	for (const hmm_kernels* k : hmm_kernels_available())
		if (k != &hmm_kernels_scalar)
			for (uint32_t K : {1u, 7u, 8u, 9u, 15u, 16u, 17u, 33u, 1000u}) cases.push_back({k, K});
	return cases;
}

std::string case_name(const testing::TestParamInfo<kernel_case>& info) {
	return std::string(info.param.k->name) + "_K" + std::to_string(info.param.K);
}

class KernelTest : public testing::TestWithParam<kernel_case> {
protected:
	std::mt19937 gen{12345};
	std::vector<float> uniform(size_t n, float lo, float hi) {
		std::uniform_real_distribution<float> d(lo, hi);
		std::vector<float> v(n);
		for (float& x : v) x = d(gen);
		return v;
	}
	std::vector<unsigned char> bits(uint32_t K) {
		std::vector<unsigned char> row((K + 7) / 8);
		for (unsigned char& b : row) b = (unsigned char)(gen() & 0xFF);
		return row;
	}
};

// Relative agreement: only the order of additions and FMA rounding differ
// (sums over 1000 states in another order drift by up to ~K ulps).
void expect_close(const std::vector<float>& got, const std::vector<float>& want, float rel) {
	ASSERT_EQ(got.size(), want.size());
	for (size_t i = 0; i < got.size(); i++) ASSERT_NEAR(got[i], want[i], rel * std::fabs(want[i]) + 1e-30f) << "entry " << i;
}

TEST_P(KernelTest, HaploidForwardMatchesScalar) {
	const uint32_t K = GetParam().K;
	const hmm_kernels& vec = *GetParam().k;
	const std::vector<float> prev = uniform(K, 0.0f, 1.0f);
	const std::vector<unsigned char> row = bits(K);
	for (bool first_row : {true, false}) {
		SCOPED_TRACE(first_row ? "first row" : "inner row");
		std::vector<float> want(K), got(K);
		const float* p = first_row ? nullptr : prev.data();
		const float sw = hmm_kernels_scalar.hap_forward(p, want.data(), row.data(), K, 1.3f, 0.02f, 0.9f, 0.1f);
		const float sv = vec.hap_forward(p, got.data(), row.data(), K, 1.3f, 0.02f, 0.9f, 0.1f);
		expect_close(got, want, 1e-6f);
		EXPECT_NEAR(sv, sw, 1e-5f * sw);
	}
}

TEST_P(KernelTest, HaploidBackwardMatchesScalar) {
	const uint32_t K = GetParam().K;
	const std::vector<float> alpha = uniform(K, 0.0f, 1.0f), B = uniform(K, 0.5f, 2.0f);
	const std::vector<unsigned char> next = bits(K), cur = bits(K);
	std::vector<float> want = B, got = B;
	float sw[4], sv[4];
	hmm_kernels_scalar.hap_backward(want.data(), alpha.data(), next.data(), cur.data(), K, 0.7f, 0.2f, 0.05f, sw);
	GetParam().k->hap_backward(got.data(), alpha.data(), next.data(), cur.data(), K, 0.7f, 0.2f, 0.05f, sv);
	expect_close(got, want, 1e-6f);
	for (int i = 0; i < 4; i++) EXPECT_NEAR(sv[i], sw[i], 1e-5f * std::fabs(sw[i]) + 1e-30f) << "sum " << i;
}

TEST_P(KernelTest, DiplotypeStepsMatchScalar) {
	const uint32_t K = GetParam().K;
	const hmm_kernels& vec = *GetParam().k;
	const std::vector<float> prev = uniform(8 * K, 0.0f, 1.0f), state_sum = uniform(K, 0.0f, 8.0f);
	const std::vector<float> b = uniform(8, 0.0f, 0.1f), em0 = uniform(8, 0.0f, 1.0f), em1 = uniform(8, 0.0f, 1.0f);
	const std::vector<unsigned char> row = bits(K);
	std::vector<float> want(8 * K), got(8 * K), lw(8), lv(8);

	hmm_kernels_scalar.dip_run(prev.data(), want.data(), row.data(), K, 0.9f, b.data(), em0.data(), em1.data(), lw.data());
	vec.dip_run(prev.data(), got.data(), row.data(), K, 0.9f, b.data(), em0.data(), em1.data(), lv.data());
	expect_close(got, want, 1e-6f);
	expect_close(lv, lw, 1e-4f);

	for (bool with_sums : {true, false}) {
		SCOPED_TRACE(with_sums ? "merge" : "emission only");
		const float* m = with_sums ? state_sum.data() : nullptr;
		hmm_kernels_scalar.dip_merge(m, want.data(), row.data(), K, 0.8f, 0.01f, em0.data(), em1.data(), lw.data());
		vec.dip_merge(m, got.data(), row.data(), K, 0.8f, 0.01f, em0.data(), em1.data(), lv.data());
		expect_close(got, want, 1e-6f);
		expect_close(lv, lw, 1e-4f);
	}

	std::vector<float> sw(K), sv(K);
	hmm_kernels_scalar.dip_state_sums(prev.data(), K, sw.data());
	vec.dip_state_sums(prev.data(), K, sv.data());
	expect_close(sv, sw, 1e-6f);
}

TEST_P(KernelTest, SegmentMatrixMatchesScalar) {
	const uint32_t K = GetParam().K;
	const std::vector<float> alpha = uniform(8 * K, 0.0f, 1.0f), beta = uniform(8 * K, 0.0f, 1.0f);
	const std::vector<float> c = uniform(8, 0.0f, 0.01f);
	std::vector<float> want(64), got(64);
	hmm_kernels_scalar.dip_segment(alpha.data(), beta.data(), K, 0.95f, c.data(), want.data());
	GetParam().k->dip_segment(alpha.data(), beta.data(), K, 0.95f, c.data(), got.data());
	expect_close(got, want, 1e-5f);
}

TEST_P(KernelTest, StateRowPackingMatchesScalar) {
	const uint32_t K = GetParam().K;
	// A matrix row of 2000 haplotypes (plus the 3 bytes the gathers may read),
	// K distinct haplotypes in ascending order as the states.
	std::vector<unsigned char> mrow(250 + 3);
	for (unsigned char& b : mrow) b = (unsigned char)(gen() & 0xFF);
	std::vector<uint32_t> haps(2000);
	for (uint32_t h = 0; h < 2000; h++) haps[h] = h;
	std::shuffle(haps.begin(), haps.end(), gen);
	haps.resize(K);
	std::sort(haps.begin(), haps.end());
	std::vector<uint32_t> byte(K), bit(K);
	for (uint32_t k = 0; k < K; k++) byte[k] = haps[k] >> 3, bit[k] = haps[k] & 7;
	std::vector<unsigned char> want((K + 7) / 8), got((K + 7) / 8);
	const uint32_t alt_want = hmm_kernels_scalar.state_row(mrow.data(), byte.data(), bit.data(), K, want.data());
	const uint32_t alt_got = GetParam().k->state_row(mrow.data(), byte.data(), bit.data(), K, got.data());
	EXPECT_EQ(got, want);
	EXPECT_EQ(alt_got, alt_want);
	for (uint32_t k = 0; k < K; k++)
		ASSERT_EQ((want[k / 8] >> (k % 8)) & 1, (mrow[haps[k] / 8] >> (7 - haps[k] % 8)) & 1) << "state " << k;
}

INSTANTIATE_TEST_SUITE_P(Variants, KernelTest, testing::ValuesIn(all_cases()), case_name);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(KernelTest);

TEST(KernelDispatch, BestIsTheWidestAvailable) {
	const std::vector<const hmm_kernels*> list = hmm_kernels_available();
	ASSERT_FALSE(list.empty());
	EXPECT_EQ(list.front(), &hmm_kernels_scalar);
	EXPECT_EQ(&hmm_kernels_best(), list.back());
}

}  // namespace
