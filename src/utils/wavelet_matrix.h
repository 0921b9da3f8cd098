/*
 * Keeps a copy of an array and, once build has filled it, counts values below a bound or finds the
 * k-th smallest over half-open index ranges [s, e).
 */
#ifndef VESTRIX_WAVELET_MATRIX_H
#define VESTRIX_WAVELET_MATRIX_H

#include <cstdint>
#include <algorithm>
#include <vector>

// TEMPORARY naive stand-in (replaced by the real class).
class wavelet_matrix {
public:
	wavelet_matrix() {}
	void build(const uint32_t* v, uint32_t n, int) { values.assign(v, v + n); }
	uint32_t size() const { return (uint32_t)values.size(); }
	uint32_t countLess(uint32_t s, uint32_t e, uint32_t x) const {
		uint32_t c = 0;
		for (uint32_t i = s; i < e; i++) c += values[i] < x;
		return c;
	}
	// Selects on a copy, so the stored order survives; k is zero-based and must be below e - s.
	uint32_t kthSmallest(uint32_t s, uint32_t e, uint32_t k) const {
		std::vector<uint32_t> w(values.begin() + s, values.begin() + e);
		std::nth_element(w.begin(), w.begin() + k, w.end());
		return w[k];
	}

private:
	std::vector<uint32_t> values;
};

#endif
