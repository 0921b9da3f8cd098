// The haploid model against a plain double-precision forward-backward over all
// K states and all sites (monomorphic ones included), with the switch
// probability 1 - exp(-ne*0.04*d/n_hap) between consecutive sites.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "fixtures.h"
#include "haplotype_hmm.h"

namespace {

std::vector<double> reference_posteriors(const model_fixture& f, const std::vector<float>& HLK) {
	const conditioning_set& C = *f.C;
	const size_t K = C.states.size(), n = C.n_site;
	const double ed = 1e-4f, ee = 0.9999f;
	auto state_allele = [&](size_t l, size_t k) { return f.H.getAllele(l, (uint64_t)C.states[k]); };
	// P(observation | state k) = sum over the haplotype allele a of P(a | state allele) L_a.
	auto emission = [&](size_t l, size_t k) {
		const double L0 = HLK[2 * l], L1 = HLK[2 * l + 1];
		return state_allele(l, k) ? ee * L1 + ed * L0 : ee * L0 + ed * L1;
	};
	auto switch_prob = [&](size_t l) {
		const double d = f.V.vec_pos[l]->cM - f.V.vec_pos[l - 1]->cM;
		return 1.0 - std::exp(-(C.ne * 0.04 * d) / (double)C.n_hap);
	};
	std::vector<std::vector<double>> fw(n, std::vector<double>(K)), bw(n, std::vector<double>(K));
	for (size_t l = 0; l < n; l++) {
		double total = 0.0;
		for (size_t k = 0; k < K; k++) total += l ? fw[l - 1][k] : 0.0;
		const double t = l ? switch_prob(l) : 0.0;
		double s = 0.0;
		for (size_t k = 0; k < K; k++) {
			const double prior = l ? (1.0 - t) * fw[l - 1][k] + t / K * total : 1.0 / K;
			fw[l][k] = prior * emission(l, k);
			s += fw[l][k];
		}
		for (double& x : fw[l]) x /= s;
	}
	for (size_t l = n; l-- > 0;) {
		if (l == n - 1) {
			for (double& x : bw[l]) x = 1.0;
			continue;
		}
		const double t = switch_prob(l + 1);
		double total = 0.0;
		for (size_t k = 0; k < K; k++) total += emission(l + 1, k) * bw[l + 1][k];
		double s = 0.0;
		for (size_t k = 0; k < K; k++) {
			bw[l][k] = (1.0 - t) * emission(l + 1, k) * bw[l + 1][k] + t / K * total;
			s += bw[l][k];
		}
		for (double& x : bw[l]) x /= s;
	}
	std::vector<double> P(2 * n);
	for (size_t l = 0; l < n; l++) {
		const double L0 = HLK[2 * l], L1 = HLK[2 * l + 1];
		double p0 = 0.0, p1 = 0.0;
		for (size_t k = 0; k < K; k++) {
			const double g = fw[l][k] * bw[l][k] / emission(l, k);
			p0 += g * (state_allele(l, k) ? ed : ee) * L0;
			p1 += g * (state_allele(l, k) ? ee : ed) * L1;
		}
		P[2 * l] = p0 / (p0 + p1);
		P[2 * l + 1] = p1 / (p0 + p1);
	}
	return P;
}

struct hmm_case {
	int K, n_site;
	double p_alt;
	int seed;
};

TEST(HaplotypeHmm, PosteriorsMatchDoubleForwardBackward) {
	const hmm_case cases[] = {
		{1, 30, 0.3, 1}, {7, 40, 0.3, 2}, {8, 40, 0.2, 3}, {9, 50, 0.5, 4}, {15, 40, 0.1, 5},
		{16, 60, 0.3, 6}, {17, 60, 0.02, 7}, {40, 80, 0.3, 8},
		{5, 12, 0.0, 9},  // all states REF: every site monomorphic unless the sample carries ALT
	};
	for (const hmm_case& c : cases)
		for (const hmm_kernels* kern : hmm_kernels_available()) {
			SCOPED_TRACE(testing::Message() << kern->name << " K " << c.K << " seed " << c.seed);
			model_fixture f(c.n_site, 60, {2, 1});
			std::mt19937 gen(c.seed);
			f.randomise(gen, c.p_alt);
			haplotype_hmm hmm(*f.C);
			hmm.kernels = kern;
			for (int sample : {0, 1}) {
				f.useFirstStates(sample, c.K);
				// Likelihoods from informative to flat, some certain.
				std::vector<float> HLK(2 * c.n_site), P(2 * c.n_site, -1.0f);
				std::uniform_real_distribution<float> u(0.0f, 1.0f);
				for (int l = 0; l < c.n_site; l++) {
					float a = u(gen);
					if (l % 7 == 3) a = 1.0f;
					if (l % 11 == 5) a = 0.5f;
					HLK[2 * l] = a;
					HLK[2 * l + 1] = 1.0f - a;
				}
				hmm.computePosteriors(HLK, P);
				const std::vector<double> want = reference_posteriors(f, HLK);
				for (int i = 0; i < 2 * c.n_site; i++) ASSERT_NEAR(P[i], want[i], 2e-4) << "entry " << i;
				// Forward rows kept every 1, 2 or 3 sites and recomputed in between:
				// the same values.
				for (uint32_t rows : {1u, 2u, 3u}) {
					haplotype_hmm blocked(*f.C);
					blocked.kernels = kern;
					blocked.block_floats = rows * (uint32_t)c.K;
					std::vector<float> Q(2 * c.n_site, -1.0f);
					blocked.computePosteriors(HLK, Q);
					ASSERT_EQ(Q, P) << "blocks of " << rows;
				}
			}
		}
}

TEST(HaplotypeHmm, NoPolymorphicSiteUsesTheSharedAllele) {
	// One state carrying ALT everywhere, the sample ALT too: nothing polymorphic.
	model_fixture f(3, 4, {1});
	for (uint64_t l = 0; l < 3; l++) f.H.setAllele(l, 0, true), f.H.setAllele(l, 4, true);
	f.useFirstStates(0, 1);
	ASSERT_EQ(f.C->n_poly, 0u);
	haplotype_hmm hmm(*f.C);
	std::vector<float> HLK = {0.5f, 0.5f, 1.0f, 0.0f, 0.2f, 0.8f}, P(6);
	hmm.computePosteriors(HLK, P);
	EXPECT_FLOAT_EQ(P[0], 1e-4f / (1e-4f + 0.9999f));
	EXPECT_FLOAT_EQ(P[1], 0.9999f / (1e-4f + 0.9999f));
	EXPECT_EQ(P[2], 1.0f);  // likelihood pair (1, 0): certain allele 0 whatever the states
	EXPECT_EQ(P[3], 0.0f);
}

TEST(HaplotypeHmm, SinglePolymorphicSite) {
	// States 0 and 1 differ at site 1 only: forward row 0 and the last-site branch.
	model_fixture f(3, 4, {1});
	f.H.setAllele(1, 1, true);
	f.useFirstStates(0, 2);
	ASSERT_EQ(f.C->poly_sites, std::vector<unsigned int>({1}));
	for (const hmm_kernels* kern : hmm_kernels_available()) {
		SCOPED_TRACE(kern->name);
		haplotype_hmm hmm(*f.C);
		hmm.kernels = kern;
		std::vector<float> HLK = {0.7f, 0.3f, 0.2f, 0.8f, 0.5f, 0.5f}, P(6);
		hmm.computePosteriors(HLK, P);
		const std::vector<double> want = reference_posteriors(f, HLK);
		for (int i = 0; i < 6; i++) EXPECT_NEAR(P[i], want[i], 1e-6) << "entry " << i;
	}
}

}  // namespace
