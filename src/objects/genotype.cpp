#include "genotype.h"

genotype::genotype(std::string name, int index, int n_variants, int ploidy, int first_hap)
	: name(std::move(name)), index(index), n_variants(n_variants), ploidy(ploidy), first_hap(first_hap), n_stored(0) {}

genotype::~genotype() {}

void genotype::allocate() {
	likelihoods.assign((size_t)(ploidy + 1) * (size_t)n_variants, 0);
	H0.assign(n_variants, false);
	if (ploidy > 1) H1.assign(n_variants, false);
}

void genotype::free() {
	likelihoods.clear();
	posteriors.clear();
	H0.clear();
	H1.clear();
}

void genotype::initHaplotypeLikelihoods(std::vector<float>&) const {}
void genotype::makeHaplotypeLikelihoods(std::vector<float>&, bool) const {}
void genotype::sampleHaplotypeH0(const std::vector<float>&, random_number_generator&) {}
void genotype::sampleHaplotypeH1(const std::vector<float>&, random_number_generator&) {}
void genotype::storeGenotypePosteriorsAndHaplotypes(const std::vector<float>&) {}
void genotype::storeGenotypePosteriorsAndHaplotypes(const std::vector<float>&, const std::vector<float>&) {}
void genotype::sortAndNormAndInferGenotype() {}
