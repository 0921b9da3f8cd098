#ifndef VESTRIX_SHUFFLE_H
#define VESTRIX_SHUFFLE_H

#include <cstddef>
#include <functional>
#include <utility>
#include <vector>

// Source of the integers that drive a shuffle: a generator's shuffle_int,
// bound by whoever owns the generator.
using rand_source = std::function<int()>;

// In-place shuffle: for i = 1..n-1, j = draw() mod (i+1), swap i and j.
template <typename T>
void rand_shuffle(std::vector<T>& v, const rand_source& draw) {
	for (size_t i = 1; i < v.size(); i++) {
		size_t j = (size_t)(unsigned)draw() % (i + 1);
		if (j != i) std::swap(v[i], v[j]);
	}
}

#endif
