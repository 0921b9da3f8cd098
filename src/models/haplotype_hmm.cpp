#include "haplotype_hmm.h"

#include <algorithm>

haplotype_hmm::haplotype_hmm(const conditioning_set& cond)
	: cond(cond), emissions(2 * (size_t)cond.n_site, 0.0f), block_rows(1), block_floats(65536), kernels(&hmm_kernels_best()) {}

haplotype_hmm::~haplotype_hmm() {}

void haplotype_hmm::resize() {
	const uint32_t K = cond.n_states, n_poly = cond.n_poly;
	// A block of about block_floats values: it stays in the core's cache between the
	// recomputation and the backward pass over it.
	block_rows = std::max<uint32_t>(1, std::min(block_floats / std::max<uint32_t>(K, 1), n_poly));
	alpha_sum.resize(n_poly);
	alpha.resize((size_t)((n_poly + block_rows - 1) / block_rows) * K);
	alpha_block.resize((size_t)block_rows * K);
}

void haplotype_hmm::init(const std::vector<float>& HLK) {
	const float ed = cond.ed, ee = cond.ee;
	emissions.resize(2 * (size_t)cond.n_site);
	for (size_t s = 0; s < cond.n_site; s++) {
		const float L0 = HLK[2 * s], L1 = HLK[2 * s + 1];
		const float e0 = ed * L1 + ee * L0;
		const float e1 = ee * L1 + ed * L0;
		emissions[2 * s] = e0 / (e0 + e1);
		emissions[2 * s + 1] = e1 / (e0 + e1);
	}
}

void haplotype_hmm::computePosteriors(const std::vector<float>& HLK, std::vector<float>& P) {
	resize();
	init(HLK);
	forward();
	backward(HLK, P);
}

void haplotype_hmm::forwardRow(uint32_t l) {
	const uint32_t K = cond.n_states;
	const float* E = emissions.data();
	const unsigned int s = cond.poly_sites[l];
	const float sw = cond.t[l - 1] / (float)K;
	const float st = cond.nt[l - 1] / alpha_sum[l - 1];
	alpha_sum[l] = kernels->hap_forward(alphaRow(l - 1), alphaRow(l), cond.row(l), K, st, sw, E[2 * s], E[2 * s + 1]);
}

void haplotype_hmm::forward() {
	const uint32_t K = cond.n_states;
	if (cond.n_poly == 0) return;
	const float* E = emissions.data();
	// Each row is scaled by the previous row's sum instead of storing scale factors.
	const unsigned int s = cond.poly_sites[0];
	alpha_sum[0] = kernels->hap_forward(nullptr, alphaRow(0), cond.row(0), K, 0.0f, 1.0f / (float)K, E[2 * s],
	                                    E[2 * s + 1]);
	// Rows before the last block are needed here only as the previous row (the
	// backward pass recomputes them): two rows of scratch, which stay in L1.
	const uint32_t last_block_start = (cond.n_poly - 1) / block_rows * block_rows;
	scratch.resize(2 * (size_t)K);
	const float* prev = alphaRow(0);
	for (uint32_t l = 1; l < cond.n_poly; l++) {
		const unsigned int sl = cond.poly_sites[l];
		float* cur = l % block_rows == 0 || l >= last_block_start ? alphaRow(l) : &scratch[(l & 1) * (size_t)K];
		const float sw = cond.t[l - 1] / (float)K;
		const float st = cond.nt[l - 1] / alpha_sum[l - 1];
		alpha_sum[l] = kernels->hap_forward(prev, cur, cond.row(l), K, st, sw, E[2 * sl], E[2 * sl + 1]);
		prev = cur;
	}
}

void haplotype_hmm::backward(const std::vector<float>& HLK, std::vector<float>& P) {
	const uint32_t K = cond.n_states;
	const float ed = cond.ed, ee = cond.ee;
	const float* E = emissions.data();
	beta.assign(K, 1.0f);
	float g = 1.0f;
	// The last block's rows are still in alpha_block after the forward pass.
	const uint32_t last_block = (cond.n_poly - 1) / block_rows;
	for (int64_t l = (int64_t)cond.n_poly - 1; l >= 0; l--) {
		const uint32_t b = (uint32_t)l / block_rows;
		if (b != last_block && (uint32_t)l % block_rows == block_rows - 1)
			for (uint32_t r = b * block_rows + 1; r <= (uint32_t)l; r++) forwardRow(r);
		const unsigned int s = cond.poly_sites[l];
		const float L0 = HLK[2 * (size_t)s], L1 = HLK[2 * (size_t)s + 1];
		const float E0 = E[2 * s], E1 = E[2 * s + 1];
		// Copy factors: first digit the haplotype's allele, second the state's.
		const float A00 = ee * L0 / E0, A10 = ed * L1 / E0, A01 = ed * L0 / E1, A11 = ee * L1 / E1;
		float sums[4];  // S_B[0], S_B[1], S_AB[0], S_AB[1]
		const float* a_row = alphaRow((uint32_t)l);
		if (l == (int64_t)cond.n_poly - 1) {
			sums[0] = sums[1] = sums[2] = sums[3] = 0.0f;
			const unsigned char* row = cond.row((uint32_t)l);
			for (uint32_t k = 0; k < K; k++) {
				const int a = (row[k >> 3] >> (k & 7)) & 1;
				sums[2 + a] += a_row[k] * beta[k];
				sums[a] += 1.0f;
			}
		} else {
			// g makes the switch term of B exactly t: B = nt*E*B_next/g + t.
			const unsigned int sn = cond.poly_sites[l + 1];
			const float f0 = E[2 * sn] * cond.nt[l] / g;
			const float f1 = E[2 * sn + 1] * cond.nt[l] / g;
			kernels->hap_backward(beta.data(), a_row, cond.row((uint32_t)l + 1), cond.row((uint32_t)l), K, f0, f1,
			                      cond.t[l], sums);
		}
		const float p0 = A00 * sums[2] + A01 * sums[3];
		const float p1 = A10 * sums[2] + A11 * sums[3];
		P[2 * (size_t)s] = p0 / (p0 + p1);
		P[2 * (size_t)s + 1] = p1 / (p0 + p1);
		g = (sums[0] * E0 + sums[1] * E1) / (float)K;
	}
	for (unsigned int s : cond.mono_sites) {
		const float L0 = HLK[2 * (size_t)s], L1 = HLK[2 * (size_t)s + 1];
		float p0, p1;
		if (cond.first_state_allele[s]) {
			p0 = ed * L0;
			p1 = ee * L1;
		} else {
			p0 = ee * L0;
			p1 = ed * L1;
		}
		P[2 * (size_t)s] = p0 / (p0 + p1);
		P[2 * (size_t)s + 1] = p1 / (p0 + p1);
	}
}
