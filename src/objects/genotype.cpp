/*
 * Holds one sample's genotype likelihoods, its current haplotypes and the posteriors gathered over
 * iterations. Likelihoods are turned into per-haplotype allele weights, either alone or given the
 * other haplotype; alleles are then drawn into H0 and H1. Each store call adds one iteration to a
 * sparse list, and it must follow the sampling because it records the drawn alleles. The final
 * step averages that list and overwrites H0 and H1 with the called genotypes.
 */
#include "genotype.h"

#include <algorithm>

#include "shared_tables.h"

genotype::genotype(std::string name, int index, int n_variants, int ploidy, int first_hap)
	: name(std::move(name)), index(index), n_variants(n_variants), ploidy(ploidy), first_hap(first_hap), n_stored(0) {}

genotype::~genotype() {}

void genotype::allocate() {
	const size_t n = n_variants > 0 ? (size_t)n_variants : 0;
	// One byte per genotype: 3 per variant for a diploid, 2 for a haploid. H1 is left unallocated
	// for a haploid.
	likelihoods.assign((size_t)(ploidy + 1) * n, 0);
	H0.assign(n, false);
	if (ploidy > 1) H1.assign(n, false);
}

void genotype::free() {
	likelihoods.clear();
	posteriors.clear();
	H0.clear();
	H1.clear();
}

// Writes a pair of allele weights summing to 1 for each variant; HLK must already hold 2 *
// n_variants values.
void genotype::initHaplotypeLikelihoods(std::vector<float>& HLK) const {
	if (ploidy > 1) {
		for (int v = 0; v < n_variants; v++) {
			const unsigned char* b = &likelihoods[3 * (size_t)v];
			const float l00 = unphred[b[0]], l01 = unphred[b[1]], l11 = unphred[b[2]];
			const float s = (l00 + l01) + l11;
			// For example 0.7, 0.2 and 0.1 give the pair 0.8 and 0.2.
			const float p00 = l00 / s, p01 = l01 / s, p11 = l11 / s;
			// Half of the heterozygous mass goes to each allele.
			HLK[2 * (size_t)v] = (float)(p00 + 0.5 * p01);
			HLK[2 * (size_t)v + 1] = (float)(p11 + 0.5 * p01);
		}
	} else {
		for (int v = 0; v < n_variants; v++) {
			const unsigned char* b = &likelihoods[2 * (size_t)v];
			const float l0 = unphred[b[0]], l1 = unphred[b[1]];
			const float s = l0 + l1;
			HLK[2 * (size_t)v] = l0 / s;
			HLK[2 * (size_t)v + 1] = l1 / s;
		}
	}
}

// Diploid only, since it reads three likelihoods per variant. given_H1 names the haplotype held
// fixed, so the weights are for the other one.
void genotype::makeHaplotypeLikelihoods(std::vector<float>& HLK, bool given_H1) const {
	const std::vector<bool>& other = given_H1 ? H1 : H0;
	for (int v = 0; v < n_variants; v++) {
		const unsigned char* b = &likelihoods[3 * (size_t)v];
		const float l00 = unphred[b[0]], l01 = unphred[b[1]], l11 = unphred[b[2]];
		const float s = (l00 + l01) + l11;
		const float g[3] = {l00 / s, l01 / s, l11 / s};
		// Other haplotype REF: this allele 0 weighs as 0/0, allele 1 as 0/1;
		// other haplotype ALT: allele 0 as 0/1, allele 1 as 1/1.
		const int a = other[v] ? 1 : 0;
		// With g = {0.7, 0.2, 0.1} and an ALT on the other haplotype, d = 0.2 and e = 0.1, giving
		// about 0.667 and 0.333.
		const float d = g[a], e = g[a + 1];
		HLK[2 * (size_t)v] = d / (d + e);
		HLK[2 * (size_t)v + 1] = e / (d + e);
	}
}

void genotype::sampleHaplotypeH0(const std::vector<float>& P, random_number_generator& R) {
	// P[2v] acts as the probability of allele 0, so each pair must be normalised. One number is
	// drawn per variant, in order, which keeps a seeded run reproducible.
	for (int v = 0; v < n_variants; v++) H0[v] = R.uniform_float() > P[2 * (size_t)v];
}

void genotype::sampleHaplotypeH1(const std::vector<float>& P, random_number_generator& R) {
	for (int v = 0; v < n_variants; v++) H1[v] = R.uniform_float() > P[2 * (size_t)v];
}

// HS bits of main iteration c: bit 2c for H0, bit 2c+1 for H1. The field holds
// 16 iterations at most; later ones (refused by the option checks) store no bit.
static inline unsigned int hs_bits(bool h0, bool h1, int c) {
	// Returning 0 also makes the callers' clear mask all ones, so existing hs bits survive an
	// iteration outside the field.
	if (c < 0 || c >= 16) return 0;
	return ((unsigned int)h0 << (2 * c)) | ((unsigned int)h1 << (2 * c + 1));
}

// Haploid form: P0 and P1 accumulate the probabilities of alleles 0 and 1.
void genotype::storeGenotypePosteriorsAndHaplotypes(const std::vector<float>& P) {
	const int c = n_stored;
	const unsigned int clear = ~hs_bits(true, true, c);
	seen.assign(n_variants > 0 ? (size_t)n_variants : 0, false);
	// Variants already listed are updated at every iteration, even when nearly certain, so their
	// sums cover all iterations.
	for (inferred_genotype& e : posteriors) {
		const size_t v = (size_t)e.variant_idx;
		const float w = 1.0f / (P[2 * v + 1] + P[2 * v]);
		e.P0 += P[2 * v] * w;
		e.P1 += w * P[2 * v + 1];
		e.hs = (int)(((unsigned int)e.hs & clear) | hs_bits(H0[v], false, c));
		seen[v] = true;
	}
	for (int i = 0; i < n_variants; i++) {
		if (seen[i]) continue;
		const size_t v = (size_t)i;
		const float w = 1.0f / (P[2 * v] + P[2 * v + 1]);
		const float q0 = P[2 * v] * w, q1 = w * P[2 * v + 1];
		// Earlier iterations did not store this variant: they count as certain allele 0.
		if (q0 < 0.99999f) posteriors.emplace_back(i, q0 + (float)c, q1, (int)hs_bits(H0[v], false, c));
	}
	n_stored = c + 1;
}

// Diploid form: P0 accumulates 0/0 and P1 the heterozygote; 1/1 is not stored, being the
// remainder. With PA = (0.9, 0.1) and PB = (0.8, 0.2) the three are 0.72, 0.26 and 0.02.
void genotype::storeGenotypePosteriorsAndHaplotypes(const std::vector<float>& PA, const std::vector<float>& PB) {
	const int c = n_stored;
	const unsigned int clear = ~hs_bits(true, true, c);
	seen.assign(n_variants > 0 ? (size_t)n_variants : 0, false);
	for (inferred_genotype& e : posteriors) {
		const size_t v = (size_t)e.variant_idx;
		const float a0 = PA[2 * v], a1 = PA[2 * v + 1], b0 = PB[2 * v], b1 = PB[2 * v + 1];
		const float het = b0 * a1 + a0 * b1;
		const float w = 1.0f / (a1 * b1 + (het + b0 * a0));
		e.P0 += b0 * a0 * w;
		e.P1 += het * w;
		e.hs = (int)(((unsigned int)e.hs & clear) | hs_bits(H0[v], H1[v], c));
		seen[v] = true;
	}
	for (int i = 0; i < n_variants; i++) {
		if (seen[i]) continue;
		const size_t v = (size_t)i;
		const float a0 = PA[2 * v], a1 = PA[2 * v + 1], b0 = PB[2 * v], b1 = PB[2 * v + 1];
		const float het = a0 * b1 + b0 * a1;
		const float w = 1.0f / ((a0 * b0 + het) + a1 * b1);
		const float q0 = a0 * b0 * w, q1 = het * w;
		// A variant first stored at c = 3 with q0 = 0.9 starts at P0 = 3.9, which averages to
		// 0.975 over the four iterations. Appending here leaves the list out of variant order.
		if (q0 < 0.99999f) posteriors.emplace_back(i, q0 + (float)c, q1, (int)hs_bits(H0[v], H1[v], c));
	}
	n_stored = c + 1;
}

// Call after at least one store, as the sums are divided by n_stored.
void genotype::sortAndNormAndInferGenotype() {
	const float w = 1.0f / (float)n_stored;
	std::sort(posteriors.begin(), posteriors.end());
	for (inferred_genotype& e : posteriors) {
		e.P0 *= w;
		e.P1 *= w;
	}
	size_t next = 0;
	for (int v = 0; v < n_variants; v++) {
		bool h0 = false, h1 = false;
		// A single forward walk matches entries to variants, which relies on the sort giving
		// ascending variant_idx. Variants without an entry are called 0/0, or 0 for a haploid.
		if (next < posteriors.size() && posteriors[next].variant_idx == v) {
			const inferred_genotype& e = posteriors[next++];
			if (ploidy > 1) {
				// What remains is 1/1: averages P0 = 0.2 and P1 = 0.3 leave g = 0.5, so both
				// alleles are set.
				const float g = (1.0f - e.P1) - e.P0;
				if (e.P0 > e.P1 && e.P0 > g) {
				} else if (e.P1 > e.P0 && e.P1 > g) {
					// A heterozygote is written with its ALT on H1 whatever phase was sampled; the
					// sampled phases remain in hs.
					h1 = true;
				} else if (g > e.P0 && g > e.P1) {
					h0 = h1 = true;
				}  // any tie for the largest: 0/0
			} else {
				// A tie gives allele 0.
				h0 = e.P1 > e.P0;
			}
		}
		H0[v] = h0;
		if (ploidy > 1) H1[v] = h1;
	}
}
