#ifndef VESTRIX_HMM_KERNELS_ORDER_H
#define VESTRIX_HMM_KERNELS_ORDER_H

// The fixed trees that combine lane-wise partial sums (see hmm_kernels.h).
// Internal linkage on purpose: each kernel file compiles its own copy with its
// own instruction set.
namespace {

// x[i] += x[i + w] for w = n/2, n/4, ..., 1; returns x[0].
template <int n>
inline float lane_tree(float* x) {
	for (int w = n / 2; w >= 1; w /= 2)
		for (int i = 0; i < w; i++) x[i] += x[i + w];
	return x[0];
}

}  // namespace

#endif
