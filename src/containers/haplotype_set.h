#ifndef VESTRIX_HAPLOTYPE_SET_H
#define VESTRIX_HAPLOTYPE_SET_H

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

#include "haplotype_matrix_view.h"
#include "random_number_generator.h"
#include "shuffle.h"
#include "state_row_sources.h"

class genotype_set;
class thread_team;
class phase_sequence;
class reference_pbwt;
class wavelet_matrix;

// The C library's rand, the draws of a pass when none are given.
inline int c_library_rand() { return std::rand(); }

// All haplotypes of the run as a bit matrix (reference columns, then target
// columns; one row per site, first haplotype of a byte in its top bit), the
// target ploidy bookkeeping, and the PBWT that picks neighbours.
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

	haplotype_set();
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

	// Threads given to the updates between iterations: at most the run's
	// --thread, and one per haps_per_thread haplotypes.
	uint64_t haps_per_thread;
	// n_threads: threads sharing the work (the run's --thread).
	void updateHaplotypes(const genotype_set& G, int n_threads = 1);

	// The minor-allele lists and haplotype-major copies that state rows are
	// made from: built from the whole matrix by indexMinorAlleles, kept
	// current by updateHaplotypes.
	state_row_sources row_sources;
	void indexMinorAlleles(int n_threads = 1);
	void initPositionalBurrowWheelerTransform(int depth, int modulo);
	// R gives the offset draw, draw the start-order shuffle; n_threads threads
	// share the pass, with the same result whatever their number. With next,
	// the next pass is begun after this one (see beginPass).
	void updatePositionalBurrowWheelerTransform(random_number_generator& R = rng,
	                                            const rand_source& draw = c_library_rand, int n_threads = 1,
	                                            random_number_generator* next = nullptr,
	                                            const rand_source& next_draw = c_library_rand, bool defer = false);
	// The pass over the reference index (same result) is taken from this many
	// reference haplotypes on, for depths up to 16, unless the panel has so
	// few shared stretches that the index would outgrow the matrix, and while
	// its buffers (which grow with targets x sites) take at most twice the
	// matrix or pbwt_pass_bytes; the order is kept every
	// pbwt_checkpoint_spacing sites.
	uint64_t pbwt_reference_min;
	uint64_t pbwt_checkpoint_spacing;
	uint64_t pbwt_pass_bytes;
	bool referenceIndexWanted() const;
	bool referencePassFits() const;
	// The reference index in two parts, for a caller that overlaps the second
	// with other work (it reads the matrix only): the prefix sort on
	// n_threads threads, then the runs and checkpoints on the calling thread.
	// The first pass after the reference columns change builds what is
	// missing.
	void sortReferences(int n_threads);
	void indexReferences();
	// The next pass begun early: its draws made (R and draw as the pass would
	// make them), then each sample walked as soon as its haplotypes are final
	// (any threads, one sample each); the pass then only merges the targets.
	// False (and nothing to walk) without a usable reference index.
	bool beginPass(random_number_generator& R, const rand_source& draw);
	// With only (0 or 1), that haplotype of the sample alone: its haplotypes
	// may then be walked by different threads.
	void walkSample(int sample, const std::vector<bool>& H0, const std::vector<bool>& H1, int only = -1);
	bool passBegun() const;
	// With defer, a pass over the index leaves each sample's selections to
	// selectSample, which any thread may call for its own samples until the
	// next pass; pbwt_neighbours and pbwt_rank of a sample hold after it.
	void selectSample(int sample);

private:
	friend class reference_pbwt;
	// The index of the reference columns; any setAllele of one drops it.
	uint64_t sorted_generation;
	uint64_t indexed_generation;
	bool reference_pbwt_usable;
	std::unique_ptr<reference_pbwt> reference_index;
	// One pass over the index: start rank of every haplotype (the wavelet
	// matrix holds those of the references by number); the target alleles as
	// words of 64 sites; the marked sites (selection sites, then the last
	// site); per marked site and target the references before it and the
	// targets in their order there; per target and marked site its place and
	// up to depth references above and below it (counts beside). Two of them: the one whose selections are made while the next
	// one is being walked.
	struct pbwt_pass {
		std::vector<uint32_t> start_rank, start_order, number_ranks;
		std::unique_ptr<wavelet_matrix> ranks;
		std::vector<uint64_t> target_bits;
		std::vector<uint64_t> marks;
		uint64_t selections = 0, stride = 0;
		std::vector<uint32_t> before, refs, list;
		// Per target and marked site: its references before it, its place
		// among the targets, and how many references part it from the
		// targets right above and below it (UINT32_MAX: none), which tell
		// whether its selection meets another target at all.
		struct placed {
			uint32_t before, index, up, down;
		};
		std::vector<placed> place;
		std::vector<unsigned char> counts;
		std::vector<char> walked;
		int offset = 0;
		int checked_from = 0;   // first haplotype checked for the target's sample
		bool prepared = false;  // begun: draws made, walks under way
		bool deferred = false;  // selections left to selectSample
	};
	pbwt_pass passes[2];
	int current_pass;
	// beside: a job for one member of the team while the others order the
	// targets (the next pass begun), or empty.
	void referencePass(int offset, thread_team& team, bool defer, const std::function<void()>& beside);
	void preparePass(pbwt_pass& S, int offset, const std::vector<int>& start_order);
	static constexpr uint64_t walk_group = 8;
	void walkTargets(pbwt_pass& S, uint64_t t0, uint64_t n);
	void finishPass(pbwt_pass& S, thread_team& team, bool defer, const std::function<void()>& beside);
	void selectTargets(const pbwt_pass& S, uint64_t t0, uint64_t t1);
	bool targetBefore(const pbwt_pass& S, uint32_t u, uint32_t v, uint64_t l) const;
	// One step of the pass: a stable sort by the alleles of sites first ..
	// first+b-1 (b <= 8), the last site the most significant; selection after
	// it when the last of them is a selection site.
	struct pbwt_step {
		uint64_t first;
		int b;
		bool selection;
	};
	std::vector<pbwt_step> pbwt_steps;
	std::vector<int> pbwt_ones;                 // sort buffer, n_hap entries
	std::vector<unsigned char> pbwt_keys[2];    // per haplotype, alleles of up to 8 sites; two steps in flight
	std::vector<int> pbwt_last_neighbour;       // per target haplotype, 2 x depth slots
	// The order is cut into pbwt_chunks slices of positions, sorted as items
	// of the pass's phases; the result does not depend on their number.
	int pbwt_chunks;
	std::vector<uint32_t> pbwt_counts;          // per chunk, 256 key counts, then the slots of its keys
	std::vector<uint64_t> pbwt_used;            // per chunk, 256 bits: keys met
	int pbwt_zeros;                             // haplotypes with allele 0 at the last site of the step
	// Consecutive positions of the order whose haplotypes share the key of a
	// step: after a few sites the order is made of long runs, moved whole.
	struct pbwt_run {
		int start;  // first position before the step
		int key;
		int dest;   // first position after it
	};
	std::vector<pbwt_run> pbwt_runs[2];         // chunk c from entry c + its first position; two steps in flight
	std::vector<int> pbwt_run_count[2];         // per chunk
	std::vector<std::vector<int>> pbwt_chunk_targets;  // per chunk, positions of the target haplotypes
	// Keys of step s for haplotype bytes from .. to-1.
	void makeKeys(const pbwt_step& s, unsigned char* key, uint64_t from, uint64_t to) const;
	// Chunk c: the runs of its slice of order, their key counts and the
	// positions of its targets; once the counts of all chunks are turned into
	// slots (slotKeys), the move of its runs to out, and with ranks the new
	// positions of its targets in pbwt_rank.
	int chunkBegin(int c) const;
	void findRuns(const unsigned char* key, const int* order, int c, int n_key, int buffer);
	void slotKeys(int n_key);
	void moveRuns(const int* order, int* out, int c, int buffer, bool ranks);
	void selectNeighbours(const int* order, int z, uint64_t first_target, uint64_t last_target);
	std::unique_ptr<phase_sequence> pbwt_phases;
	std::unique_ptr<thread_team> team;
	thread_team& teamOf(int n_threads);

	// Writes the target columns of word w, target t's 64 alleles being
	// bits[t * t_stride] (site 64w + i as bit i); buffer: room for the target
	// bytes of 64 sites, which hold them after.
	void writeTargetWord(uint64_t w, const uint64_t* bits, uint64_t t_stride, std::vector<unsigned char>& buffer);
};

#endif
