#ifndef VESTRIX_HAPLOTYPE_SET_H
#define VESTRIX_HAPLOTYPE_SET_H

#include <cstdint>
#include <memory>
#include <vector>

#include "haplotype_matrix_view.h"
#include "pbwt_engine.h"
#include "state_row_sources.h"

class genotype_set;
class thread_team;

// All haplotypes of the run as a bit matrix (reference columns, then target
// columns; one row per site, first haplotype of a byte in its top bit), the
// target ploidy bookkeeping, and the PBWT that picks neighbours (its engine
// in src/pbwt); beside the matrix, the sources of the state rows.
class haplotype_set {
public:
	uint64_t n_site;
	uint64_t n_hap;
	uint64_t n_target_hap;
	uint64_t n_ref_hap;
	uint64_t matrix_bytes;
	uint64_t row_bits;
	uint64_t site_rows;
	std::vector<unsigned char> hap_matrix;
	std::vector<bool> init_pool;
	int fploidy;
	int max_ploidy;
	std::vector<int> target_ploidy;
	std::vector<int> target_first_hap;
	std::vector<int> hap_to_sample;
	int pbwt_depth;
	int pbwt_modulo;
	std::vector<int> pbwt_order;
	std::vector<int> pbwt_rank;
	std::vector<std::vector<int>> pbwt_neighbours;
	// The neighbour selection, writing the three lists above.
	pbwt_engine pbwt;

	// The sizes the work between iterations is cut by, as a run takes them;
	// tests take smaller ones, so that small panels are shared between
	// threads and copy their references.
	struct thresholds {
		uint64_t haps_per_thread = 4000;  // threads: one per so many haplotypes, at most --thread
		uint64_t copy_share = 8;          // the copy of the references: at most 1/copy_share of the matrix
		uint64_t copy_min_minor = 16;     // and of sites whose reference minor count is above this
	};
	haplotype_set();
	explicit haplotype_set(const thresholds& sizes);
	~haplotype_set();
	haplotype_set(const haplotype_set&) = delete;
	haplotype_set& operator=(const haplotype_set&) = delete;

	// Sets row_bits, site_rows and matrix_bytes from n_site and n_hap and
	// allocates the zeroed matrix, its pages mapped by n_threads threads.
	void allocateMatrix(int n_threads = 1);

	bool getAllele(uint64_t site, uint64_t hap) const {
		return (hap_matrix[site * (row_bits >> 3) + (hap >> 3)] >> (7 - (hap & 7))) & 1;
	}
	void setAllele(uint64_t site, uint64_t hap, bool allele) {
		generation++;
		unsigned char& byte = hap_matrix[site * (row_bits >> 3) + (hap >> 3)];
		const unsigned char mask = (unsigned char)(1u << (7 - (hap & 7)));
		byte = allele ? (unsigned char)(byte | mask) : (unsigned char)(byte & ~mask);
	}
	// Bumped by every change of the matrix other than updateHaplotypes' (the
	// reader fills a matrix just allocated): what is derived from the matrix
	// keeps the generation it was built from.
	uint64_t generation;
	haplotype_matrix_view matrixView() const {
		return {hap_matrix.data(), row_bits >> 3, (uint64_t)hap_matrix.size(), n_site, n_hap, n_ref_hap, n_target_hap,
		        generation};
	}

	const uint64_t haps_per_thread;
	// n_threads: threads sharing the work (the run's --thread).
	void updateHaplotypes(const genotype_set& G, int n_threads = 1);

	// The minor-allele lists and haplotype-major copies that state rows are
	// made from: built from the whole matrix by indexMinorAlleles, kept
	// current by updateHaplotypes.
	state_row_sources row_sources;
	void indexMinorAlleles(int n_threads = 1);
	void initPositionalBurrowWheelerTransform(int depth, int modulo);
	// One pass with the given draws (draw_pass), n_threads threads sharing it
	// with the same result whatever their number, scheduled as asked.
	// Beside: next holds the next pass's draws.
	void updatePositionalBurrowWheelerTransform(const pbwt_draws& draws, int n_threads = 1,
	                                            pbwt_schedule schedule = pbwt_schedule::inline_pass,
	                                            const pbwt_draws* next = nullptr);
	// The reference index built ahead of the first pass (see pbwt_engine),
	// and the next pass begun with its draws.
	void sortReferences(int n_threads);
	void indexReferences();
	bool beginPass(const pbwt_draws& draws);

private:
	std::unique_ptr<thread_team> team;
	thread_team& teamOf(int n_threads);
	// Writes the target columns of word w, target t's 64 alleles being
	// bits[t * t_stride] (site 64w + i as bit i); buffer: room for the target
	// bytes of 64 sites, which hold them after.
	void writeTargetWord(uint64_t w, const uint64_t* bits, uint64_t t_stride, std::vector<unsigned char>& buffer);
};

#endif
