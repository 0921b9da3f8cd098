// The diplotype model's segment weights against brute-force enumeration: every
// assignment of one of the 8 lanes to each segment gives one haplotype, whose
// probability under the haploid copying model is summed exactly in double.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>

#include "diplotype_hmm.h"
#include "fixtures.h"

namespace {

struct brute_force {
	std::vector<int> segment_of;  // per polymorphic site
	std::vector<int> het_pos;     // -1 homozygous
	std::vector<int> segment_length;
	int G = 0;
	// weight[g][a][b]: summed probability of the lane sequences with lane a at
	// segment g-1 and b at g (for g = 0, a is unused and b is the first lane).
	std::vector<std::vector<std::vector<double>>> weight;

	brute_force(const model_fixture& f, const std::vector<bool>& H0, const std::vector<bool>& H1) {
		const conditioning_set& C = *f.C;
		const size_t n = C.n_poly, K = C.states.size();
		int het = 0, seg = 0, in_seg = 0;
		for (size_t p = 0; p < n; p++) {
			const unsigned int s = C.poly_sites[p];
			const bool is_het = H0[s] != H1[s];
			if (is_het && het == 3) {
				segment_length.push_back(in_seg);
				seg++;
				het = in_seg = 0;
			}
			segment_of.push_back(seg);
			het_pos.push_back(is_het ? het++ : -1);
			in_seg++;
		}
		segment_length.push_back(in_seg);
		G = seg + 1;
		weight.assign(G, std::vector<std::vector<double>>(8, std::vector<double>(8, 0.0)));
		const double ed = 1e-4f, ee = 0.9999f;
		std::vector<int> lanes(G, 0);
		std::vector<double> fw(K), nx(K);
		for (long code = 0; code < (1L << (3 * G)); code++) {
			for (int g = 0; g < G; g++) lanes[g] = (int)((code >> (3 * g)) & 7);
			double prob = 1.0;
			for (size_t p = 0; p < n; p++) {
				const int j = het_pos[p];
				const unsigned int s = C.poly_sites[p];
				const bool h = j < 0 ? (bool)H0[s] : (((7 - lanes[segment_of[p]]) >> (2 - j)) & 1);
				double total = 0.0;
				for (size_t k = 0; k < K; k++) total += fw[k];
				for (size_t k = 0; k < K; k++) {
					const double prior = p ? C.nt[p - 1] * fw[k] + C.t[p - 1] / K * total : 1.0;
					nx[k] = prior * (f.H.getAllele(s, (uint64_t)C.states[k]) == h ? ee : ed);
				}
				fw.swap(nx);
			}
			if (n > 0) {
				prob = 0.0;
				for (double x : fw) prob += x;
			}
			weight[0][0][lanes[0]] += prob;
			for (int g = 1; g < G; g++) weight[g][lanes[g - 1]][lanes[g]] += prob;
		}
	}

	// Diplotype weights of segment g after diplotype e at g-1, normalised.
	std::vector<double> diplotypes(int g, int e) const {
		std::vector<double> w(8);
		double W = 0.0;
		for (int d = 0; d < 8; d++) {
			w[d] = g == 0 ? weight[0][0][d] * weight[0][0][7 - d] : weight[g][e][d] * weight[g][7 - e][7 - d];
			W += w[d];
		}
		for (double& x : w) x /= W;
		return w;
	}
};

TEST(DiplotypeHmm, SegmentWeightsMatchBruteForce) {
	struct {
		int K, n_site, seed;
		double p_alt;
		int ne;
	} cases[] = {{1, 8, 1, 0.5, 20000}, {2, 10, 2, 0.5, 20000}, {3, 12, 3, 0.4, 20000}, {5, 10, 4, 0.5, 20000},
	             {9, 9, 5, 0.3, 20000},  {4, 14, 6, 0.5, 20000}, {2, 20, 7, 0.5, 20000}, {3, 24, 8, 0.5, 500},
	             {4, 18, 9, 0.3, 500},   {6, 16, 10, 0.4, 100}};
	int most_segments = 0;
	for (const auto& c : cases)
		for (const hmm_kernels* kern : hmm_kernels_available()) {
			SCOPED_TRACE(testing::Message() << kern->name << " K " << c.K << " seed " << c.seed);
			model_fixture f(c.n_site, 20, {2}, 0.002, 0.05, c.ne);
			std::mt19937 gen(c.seed);
			f.randomise(gen, c.p_alt);
			f.useFirstStates(0, c.K);
			genotype& g = *f.G.genotypes[0];
			diplotype_hmm dip(*f.C);
			dip.kernels = kern;
			dip.reallocate(g.H0, g.H1);
			dip.forward();
			dip.backward();
			const brute_force want(f, g.H0, g.H1);
			ASSERT_EQ(dip.segment_length, want.segment_length);
			most_segments = std::max(most_segments, want.G);
			uint32_t first = 0;
			for (int seg = 0; seg < want.G; seg++) {
				for (int e = 0; e < (seg ? 8 : 1); e++) {
					float w[8];
					dip.segmentWeights((uint32_t)seg, first, e, w);
					float W = 0.0f;
					for (float x : w) W += x;
					const std::vector<double> ref = want.diplotypes(seg, e);
					for (int d = 0; d < 8; d++)
						ASSERT_NEAR(w[d] / W, ref[d], 1e-4 + 1e-3 * ref[d]) << "segment " << seg << " after " << e << " d " << d;
				}
				first += (uint32_t)want.segment_length[seg];
			}
		}
	EXPECT_GE(most_segments, 3) << "the cases should cross segment boundaries";
}

TEST(DiplotypeHmm, DrawsMadeDuringTheForwardPassMatchDrawsAfterBothPasses) {
	// rephaseHaplotypes keeps two segments of forward values and draws as it
	// goes; drawing after full passes with the same generator must agree.
	for (int seed = 1; seed <= 6; seed++)
		for (const hmm_kernels* kern : hmm_kernels_available()) {
			SCOPED_TRACE(testing::Message() << kern->name << " seed " << seed);
			model_fixture f(120, 40, {2}, 0.002, 0.05, 2000);
			std::mt19937 gen(seed);
			f.randomise(gen, 0.4);
			f.useFirstStates(0, 5 + seed);
			genotype& g = *f.G.genotypes[0];
			diplotype_hmm full(*f.C);
			full.kernels = kern;
			full.reallocate(g.H0, g.H1);
			full.forward();
			full.backward();
			ASSERT_GE(full.n_segments, 4u);
			random_number_generator R(seed), copy = R;
			std::vector<int> want;
			uint32_t first = 0;
			for (uint32_t seg = 0; seg < full.n_segments; seg++) {
				float w[8], W = 0.0f, cum = 0.0f;
				full.segmentWeights(seg, first, seg ? want.back() : 0, w);
				for (float x : w) W += x;
				const float u = copy.uniform_float();
				int d = 7;
				for (int i = 0; i < 7 && d == 7; i++)
					if (u * W < (cum += w[i])) d = i;
				want.push_back(d);
				first += (uint32_t)full.segment_length[seg];
			}
			diplotype_hmm inline_draws(*f.C);
			inline_draws.kernels = kern;
			inline_draws.rephaseHaplotypes(g.H0, g.H1, R);
			EXPECT_EQ(inline_draws.drawn, want);
			EXPECT_EQ(R.uniform_float(), copy.uniform_float());  // one draw per segment
		}
}

TEST(DiplotypeHmm, RowsOfDistinctLanesGiveTheBitsOfFullRows) {
	// Tables that keep slots, forced on at every K, against full 8-lane rows
	// of the same table: boundary stores, lane sums and draws bit for bit.
	for (const hmm_kernels* kern : hmm_kernels_available()) {
		if (!kern->dip_slots) continue;
		for (int seed = 1; seed <= 4; seed++) {
			SCOPED_TRACE(testing::Message() << kern->name << " seed " << seed);
			model_fixture f(150, 60, {2}, 0.002, 0.05, 2000);
			std::mt19937 gen(seed);
			f.randomise(gen, 0.4);
			f.useFirstStates(0, 13 + 7 * seed);
			genotype& g = *f.G.genotypes[0];
			diplotype_hmm slots(*f.C), full(*f.C);
			slots.kernels = full.kernels = kern;
			slots.slots_from_states = 0;
			full.slots_from_states = UINT32_MAX;
			for (diplotype_hmm* d : {&slots, &full}) {
				d->reallocate(g.H0, g.H1);
				d->forward();
				d->backward();
			}
			ASSERT_GE(slots.n_segments, 3u);
			EXPECT_EQ(0, std::memcmp(slots.alpha_seg.data(), full.alpha_seg.data(), sizeof(float) * full.alpha_seg.size()));
			EXPECT_EQ(0, std::memcmp(slots.beta_seg.data(), full.beta_seg.data(), sizeof(float) * full.beta_seg.size()));
			EXPECT_EQ(0, std::memcmp(slots.alpha_seg_lane_sum.data(), full.alpha_seg_lane_sum.data(),
			                         sizeof(float) * full.alpha_seg_lane_sum.size()));
			EXPECT_EQ(0, std::memcmp(slots.first_lane_sum, full.first_lane_sum, sizeof(full.first_lane_sum)));
			std::vector<bool> H0 = g.H0, H1 = g.H1;
			random_number_generator R1(seed), R2(seed);
			slots.rephaseHaplotypes(g.H0, g.H1, R1);
			full.rephaseHaplotypes(H0, H1, R2);
			EXPECT_EQ(slots.drawn, full.drawn);
		}
	}
}

TEST(DiplotypeHmm, SegmentsCloseBeforeTheFourthHeterozygousSite) {
	// The sample is heterozygous at sites 0, 2, 3, 5 and homozygous ALT at 1
	// and 4. State 0 carries 0, 0, 1, 1 at the heterozygous sites, state 1 the
	// complement; each carries REF at one of sites 1 and 4, so those stay
	// polymorphic. A tiny ne keeps switches rare.
	model_fixture f(6, 4, {2}, 0.002, 0.05, 1);
	const bool state0[6] = {0, 0, 0, 1, 1, 1}, state1[6] = {1, 1, 1, 0, 0, 0};
	for (uint64_t l = 0; l < 6; l++) f.H.setAllele(l, 0, state0[l]), f.H.setAllele(l, 1, state1[l]);
	genotype& g = *f.G.genotypes[0];
	g.H0 = {1, 1, 0, 1, 1, 0};
	g.H1 = {0, 1, 1, 0, 1, 1};
	f.H.updateHaplotypes(f.G);
	f.useFirstStates(0, 2);
	ASSERT_EQ(f.C->n_poly, 6u);
	diplotype_hmm dip(*f.C);
	dip.reallocate(g.H0, g.H1);
	EXPECT_EQ(dip.segment_length, std::vector<int>({5, 1}));  // site 4 (homozygous) stays in the first
	EXPECT_EQ(dip.het_position, std::vector<signed char>({0, -1, 1, 2, -1, 0}));

	// Whatever is drawn, the two haplotypes copy one state each (so the
	// diplotype-to-allele mapping matches the lanes the weights were computed
	// for), and the homozygous sites keep their alleles. One draw per segment.
	for (int seed = 1; seed <= 20; seed++) {
		SCOPED_TRACE(seed);
		random_number_generator R(seed), copy = R;
		dip.rephaseHaplotypes(g.H0, g.H1, R);
		copy.uniform_float();
		copy.uniform_float();
		EXPECT_EQ(R.uniform_float(), copy.uniform_float());
		EXPECT_TRUE(g.H0[1] && g.H1[1] && g.H0[4] && g.H1[4]);
		const bool copies_state0 = g.H0[0] == state0[0];
		for (int l : {0, 2, 3, 5}) {
			EXPECT_EQ(g.H0[l], copies_state0 ? state0[l] : state1[l]) << "site " << l;
			EXPECT_NE(g.H1[l], g.H0[l]) << "site " << l;
		}
	}
}

TEST(DiplotypeHmm, NothingToPhase) {
	// No polymorphic site: one empty segment, one draw, nothing changes.
	model_fixture f(4, 4, {2});
	f.useFirstStates(0, 2);
	ASSERT_EQ(f.C->n_poly, 0u);
	genotype& g = *f.G.genotypes[0];
	diplotype_hmm dip(*f.C);
	random_number_generator R(5), copy = R;
	dip.rephaseHaplotypes(g.H0, g.H1, R);
	EXPECT_EQ(dip.n_segments, 1u);
	copy.uniform_float();
	EXPECT_EQ(R.uniform_float(), copy.uniform_float());
	EXPECT_EQ(g.H0, std::vector<bool>(4, false));
	EXPECT_EQ(g.H1, std::vector<bool>(4, false));
}

}  // namespace
