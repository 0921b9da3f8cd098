#ifndef VESTRIX_PBWT_ENGINE_H
#define VESTRIX_PBWT_ENGINE_H

#include <cstdint>
#include <memory>
#include <vector>

#include "haplotype_matrix_view.h"

class random_number_generator;
class thread_team;
class full_pass;
class index_pass;
class reference_pbwt;

// The settings of a run's PBWT, checked in one place (check).
struct pbwt_options {
	int depth = 0;   // neighbours taken on each side per selection site (--pbwt-depth); 0 or less: none
	int modulo = 1;  // a selection every modulo-th site (--pbwt-modulo), at least 1
	// The reference index keeps the order every so many sites (a position is
	// followed from the checkpoint before it). Tests take small spacings, so
	// that small panels cross checkpoints.
	uint64_t checkpoint_spacing = 128;
	// Fatal error naming the setting when the pass cannot run with them.
	void check() const;
};

// The draws of one pass: the offset of its selection sites (a site l selects
// where (offset + l) mod modulo is 0) and its start order, a shuffle of all
// haplotypes.
struct pbwt_draws {
	int offset = 0;
	std::vector<int> start_order;
};

// Both from the pass's generator, the offset first.
void draw_pass(random_number_generator& generator, int modulo, uint64_t n_hap, pbwt_draws& out);

// Two passes give the same result: the pass over all haplotypes sorts them
// site by site; the pass over the reference index walks each target through
// the index of the references (built once per run, their columns never
// change) and merges the targets among themselves at the selection sites.
enum class pbwt_pass_kind { all_haplotypes, reference_index };

// When the work of a pass is done, relative to the iterations around it.
// - inline: the whole pass between two iterations, selections included.
// - deferred: the pass between iterations orders the targets only; each
//   sample's selections are left to the worker that phases it (selectSample),
//   so that they are spread over the iteration's threads.
// - beside: deferred, and the next pass is begun during this one: its draws
//   taken and its records set up (the pass is then "begun"), so that in the
//   iteration each sample walks the next pass's index as soon as its
//   haplotypes are final (walkSample), beside the other samples' phasing; the
//   next pass then only merges the targets.
// Only the pass over the reference index can be deferred or begun: the pass
// over all haplotypes always runs inline.
enum class pbwt_schedule { inline_pass, deferred, beside };

// What the engine reads of the haplotype set besides its matrix, and the
// results it writes there (every list as the haplotype set defines it).
struct pbwt_haplotypes {
	const std::vector<int>& hap_to_sample;
	const std::vector<int>& target_first_hap;
	const std::vector<int>& target_ploidy;
	std::vector<int>& order;                    // haplotypes in the order after the last site
	std::vector<int>& rank;                     // per target, its position at the last selection site
	std::vector<std::vector<int>>& neighbours;  // per target, the haplotypes selected
};

// The PBWT neighbour selection of a run.
class pbwt_engine {
public:
	explicit pbwt_engine(const pbwt_haplotypes& haplotypes);
	~pbwt_engine();
	pbwt_engine(const pbwt_engine&) = delete;
	pbwt_engine& operator=(const pbwt_engine&) = delete;

	void setOptions(const pbwt_options& options);
	const pbwt_options& options() const { return settings; }

	// The pass the matrix's sizes call for: the index pass needs few enough
	// references for its numbering, depths up to 16, and records (which grow
	// with targets x selection sites) of at most twice the matrix or 256 MB.
	pbwt_pass_kind choosePass(const haplotype_matrix_view& M) const;
	// One pass of the given kind (choosePass's, or the other one: the same
	// result) with the given draws on the team, with the same result whatever
	// its size. The index pass falls back on the other when the index has no
	// runs. Beside: next holds the next pass's draws.
	void pass(const haplotype_matrix_view& M, const pbwt_draws& draws, pbwt_pass_kind kind, pbwt_schedule schedule,
	          thread_team& team, const pbwt_draws* next = nullptr);

	// The reference index in two parts, for a caller that overlaps the second
	// with other work (it reads the matrix only): the prefix sort on the team,
	// then the runs and checkpoints on the calling thread. A pass builds what
	// is missing or out of date.
	void sortReferences(const haplotype_matrix_view& M, thread_team& team);
	void indexReferences(const haplotype_matrix_view& M);
	// Begins the next pass with its draws (see beside); false, and nothing to
	// walk, when the pass over the index cannot run.
	bool beginPass(const haplotype_matrix_view& M, const pbwt_draws& draws);
	bool passBegun() const;
	// Walks the next pass with the sample's final haplotypes (any thread, one
	// sample each); with only (0 or 1), that haplotype of the sample alone.
	void walkSample(int sample, const std::vector<bool>& H0, const std::vector<bool>& H1, int only = -1);
	// Deferred: the selections of the sample, by the thread that phases it,
	// before it reads its neighbours.
	void selectSample(int sample);
	// The target haplotypes walked by the pass begun, as words of 64 sites
	// (target t's word w at t * words + w), when every target was walked.
	const uint64_t* walkedTargets() const;

private:
	pbwt_haplotypes haplotypes;
	pbwt_options settings;
	std::unique_ptr<reference_pbwt> index;
	uint64_t sorted_generation, indexed_generation;
	bool index_usable;  // the index built has its runs: a panel with long shared stretches
	bool indexCurrent(const haplotype_matrix_view& M) const;
	// The index pass can run now: wanted by the sizes, index current and usable.
	bool indexPassRuns(const haplotype_matrix_view& M) const;
	std::unique_ptr<full_pass> all_pass;
	std::unique_ptr<index_pass> over_index;
	std::vector<int> last_neighbour;  // per target, 2 x depth slots: above, then below
};

#endif
