#ifndef VESTRIX_HAPLOTYPE_HMM_H
#define VESTRIX_HAPLOTYPE_HMM_H

#include <vector>

#include "conditioning_set.h"
#include "hmm_kernels.h"

// Haploid copying model over the K conditioning states: posterior of each
// allele of one haplotype at every site. Forward over the polymorphic sites,
// then a backward pass that keeps one row and yields the posteriors on the fly;
// monomorphic sites take the allele all states share. One model per thread.
// Forward rows are kept only every block_rows sites; the backward pass
// recomputes the rows of one block at a time from them (the same kernel on the
// same inputs, so the same values), which keeps its reads in cache.
class haplotype_hmm {
public:
	const conditioning_set& cond;
	std::vector<float> emissions;  // 2s: state carries allele 0, 2s+1: allele 1
	std::vector<float> alpha;      // forward rows 0, block_rows, 2 block_rows, ... (K each)
	std::vector<float> alpha_block;  // rows of the current block (row l at l mod block_rows)
	uint32_t block_rows;
	uint32_t block_floats;  // target size of a block, 65536 floats (256 KB)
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
	float* alphaRow(uint32_t l) {
		const size_t K = cond.n_states;
		return l % block_rows ? &alpha_block[(l % block_rows) * K] : &alpha[(l / block_rows) * K];
	}
	// Row l from row l-1 (l >= 1).
	void forwardRow(uint32_t l);
	std::vector<float> beta;
	std::vector<float> scratch;  // two rows for the forward pass  // one row of backward values, capacity kept
};

#endif
