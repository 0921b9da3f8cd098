/*
 * Turns raw 32-bit engine draws into bounded integers and fractions below 1, and derives seeds for
 * separate streams. Results depend on the number and order of draws, so changing either changes
 * every later value.
 */
#include "random_number_generator.h"

#include <cmath>
#include <limits>

random_number_generator::random_number_generator(uint32_t initial_seed) : seed(0), engine(initial_seed) {}

void random_number_generator::reseed(int new_seed) { reseed_unsigned((uint32_t)new_seed); }

void random_number_generator::reseed_unsigned(uint32_t new_seed) {
	seed = new_seed;
	engine.seed(new_seed);
}

// Down-scaling rejection: the top "scaling"-wide buckets are equiprobable.
uint32_t random_number_generator::uniform_int(uint32_t a, uint32_t b) {
	uint64_t r = (uint64_t)b - (uint64_t)a;
	// The full 32-bit span is handled apart: its range of 2^32 would make scaling 0 and the loop
	// below endless.
	if (r == 0xFFFFFFFFull) return a + (uint32_t)engine();
	uint64_t range = r + 1;
	// For 0 to 9, scaling is 429496729 and limit 4294967290; the six draws from there up are
	// redrawn.
	uint64_t scaling = 0xFFFFFFFFull / range;
	uint64_t limit = range * scaling;
	uint64_t x;
	do {
		x = engine();
	} while (x >= limit);
	return a + (uint32_t)(x / scaling);
}

float random_number_generator::uniform_float() {
	uint32_t x = (uint32_t)engine();
	float u = (float)x * 0x1p-32f;
	// The largest draws round up to 2^32 as a float, which would give exactly 1.
	if (u >= 1.0f) u = std::nextafter(1.0f, 0.0f);
	return u;
}

double random_number_generator::uniform_double() {
	double x1 = (double)(uint32_t)engine();
	double x2 = (double)(uint32_t)engine();
	double u = (x1 + x2 * 0x1p32) * 0x1p-64;
	if (u >= 1.0) u = std::nextafter(1.0, 0.0);
	return u;
}

// Each value goes through a 64-bit mix (SplitMix64's finaliser), so that
// neighbouring seeds, iterations and samples give unrelated streams.
uint32_t random_number_generator::derived_seed(uint32_t seed, uint64_t a, uint64_t b) {
	auto mix = [](uint64_t x) {
		x += 0x9E3779B97F4A7C15ull;
		x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
		x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
		return x ^ (x >> 31);
	};
	// Mixing between the two xors keeps a and b from being interchangeable.
	return (uint32_t)(mix(mix(mix(seed) ^ a) ^ b) >> 32);
}
