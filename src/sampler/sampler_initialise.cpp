/*
 * Seeds the shared random number generator from the seed option before sampling starts.
 */
#include "sampler.h"

#include "random_number_generator.h"
#include "verbose.h"

void sampler::read_files_and_initialise() {
	vrb.title("Initialization:");
	rng.reseed(options["seed"].as<int>());
}
