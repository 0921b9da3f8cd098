#ifndef VESTRIX_GENOTYPE_SET_H
#define VESTRIX_GENOTYPE_SET_H

#include <vector>

#include "genotype.h"

// Owning list of the target samples' records, in target-file order.
class genotype_set {
public:
	int n_site;
	int n_samples;
	int n_target_hap;
	std::vector<genotype*> genotypes;

	genotype_set();
	~genotype_set();
	genotype_set(const genotype_set&) = delete;
	genotype_set& operator=(const genotype_set&) = delete;
};

#endif
