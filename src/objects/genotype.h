#ifndef VESTRIX_GENOTYPE_H
#define VESTRIX_GENOTYPE_H

#include <string>
#include <vector>

#include "random_number_generator.h"

// One stored variant of a sample: summed (then averaged) posteriors of 0/0 and
// 0/1 (allele 0 and allele 1 when haploid), and the sampled alleles per main
// iteration packed two bits per iteration.
class inferred_genotype {
public:
	float P0;
	float P1;
	int hs;
	int variant_idx;

	inferred_genotype(int variant_idx, float P0, float P1, int hs)
		: P0(P0), P1(P1), hs(hs), variant_idx(variant_idx) {}

	bool operator<(const inferred_genotype& other) const { return variant_idx < other.variant_idx; }
};

// A target sample: its likelihood bytes, its current haplotypes and the
// posteriors stored over the main iterations.
class genotype {
public:
	std::string name;
	int index;
	int n_variants;
	int ploidy;
	int first_hap;
	int n_stored;
	std::vector<unsigned char> likelihoods;
	std::vector<inferred_genotype> posteriors;
	std::vector<bool> H0;
	std::vector<bool> H1;

	genotype(std::string name, int index, int n_variants, int ploidy, int first_hap);
	~genotype();

	void allocate();
	void free();

	// HLK / P vectors: entry 2v for allele 0, 2v+1 for allele 1 at variant v.
	void initHaplotypeLikelihoods(std::vector<float>& HLK) const;
	void makeHaplotypeLikelihoods(std::vector<float>& HLK, bool given_H1) const;
	void sampleHaplotypeH0(const std::vector<float>& P, random_number_generator& R = rng);
	void sampleHaplotypeH1(const std::vector<float>& P, random_number_generator& R = rng);
	void storeGenotypePosteriorsAndHaplotypes(const std::vector<float>& P);
	void storeGenotypePosteriorsAndHaplotypes(const std::vector<float>& P0, const std::vector<float>& P1);
	void sortAndNormAndInferGenotype();

private:
	std::vector<bool> seen;  // scratch of the store, kept for its capacity
};

#endif
