#ifndef VESTRIX_RANDOM_NUMBER_GENERATOR_H
#define VESTRIX_RANDOM_NUMBER_GENERATOR_H

#include <cstdint>
#include <random>

// Seeded MT19937. The conversions of engine outputs to numbers are written out
// so that draws are identical whatever the standard library does.
class random_number_generator {
public:
	uint32_t seed;
	std::mt19937 engine;

	random_number_generator(uint32_t initial_seed = 15052011);
	void reseed(int new_seed);
	void reseed_unsigned(uint32_t new_seed);

	uint32_t uniform_int(uint32_t a, uint32_t b);
	float uniform_float();
	double uniform_double();
	// One engine output in the range of the C library's rand (31 bits), for the
	// shuffles that take draw() mod (i+1).
	int shuffle_int() { return (int)(engine() >> 1); }

	// Seed of an independent stream for one piece of work (an iteration, a
	// sample), so that the draws do not depend on which thread does it.
	static uint32_t derived_seed(uint32_t seed, uint64_t a, uint64_t b);
};

extern random_number_generator rng;

#endif
