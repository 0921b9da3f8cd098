/*
 * Starts empty and deletes every held genotype at destruction, so each must come from new.
 */
#include "genotype_set.h"

genotype_set::genotype_set() : n_site(0), n_samples(0), n_target_hap(0) {}

genotype_set::~genotype_set() {
	for (genotype* g : genotypes) delete g;
	n_site = 0;
	n_samples = 0;
	std::vector<genotype*>().swap(genotypes);
}
