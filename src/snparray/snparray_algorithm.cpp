#include "snparray.h"

#include "random_number_generator.h"
#include "shared_tables.h"

#include <htslib/vcf.h>

#include <algorithm>

void snparray::process() {
	rng.reseed(options["seed"].as<int>());
	min_prob = options["minPROB"].as<double>();
	min_dp = options["minDP"].as<int>();
	min_mis = options["minMIS"].as<double>();
	readSites(options["sites"].as<std::string>());
	readAndWriteData(options["input"].as<std::string>(), options["output"].as<std::string>(),
					 options["region"].as<std::string>());
}

int call_genotype(const int32_t* pl, int32_t dp, double min_prob, int min_dp) {
	for (int k = 0; k < 3; k++)
		if (pl[k] == bcf_int32_missing) return -1;
	if (dp == bcf_int32_missing || dp == bcf_int32_vector_end) dp = 0;
	// The phred table stops at 255: larger likelihood gaps add no information here.
	double l[3];
	for (int k = 0; k < 3; k++) l[k] = (double)unphred[std::min(pl[k], 255)];
	double sum = l[0] + l[1] + l[2];
	if (dp < min_dp) return -1;
	// Strict tests from the ALT homozygote down: below 0.5 several can pass and the first one wins.
	if (l[2] / sum > min_prob) return 2;
	if (l[1] / sum > min_prob) return 1;
	if (l[0] / sum > min_prob) return 0;
	return -1;
}
