#ifndef VESTRIX_HAPLOTYPE_HMM_H
#define VESTRIX_HAPLOTYPE_HMM_H

#include <vector>

#include "conditioning_set.h"
#include "hmm_kernels.h"

// Haploid copying model over the K conditioning states: posterior of each
// allele of one haplotype at every site. Forward over the polymorphic sites,
// then a backward pass that keeps one row and yields the posteriors on the fly;
// monomorphic sites take the allele all states share. One model per thread.
class haplotype_hmm {
public:
	const conditioning_set& cond;
	std::vector<float> emissions;  // 2s: state carries allele 0, 2s+1: allele 1
	std::vector<float> alpha;      // n_poly rows of K
	std::vector<float> alpha_sum;
	const hmm_kernels* kernels;

	explicit haplotype_hmm(const conditioning_set& cond);
	~haplotype_hmm();

	// HLK and P: 2 floats per site (allele 0, allele 1); every entry of P is written.
	void computePosteriors(const std::vector<float>& HLK, std::vector<float>& P);
	void resize();
	void init(const std::vector<float>& HLK);
	void forward();
	void backward(const std::vector<float>& HLK, std::vector<float>& P);

private:
	std::vector<float> beta;  // one row of backward values, capacity kept
};

#endif
