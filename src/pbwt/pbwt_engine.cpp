#include "pbwt_engine.h"

#include <algorithm>
#include <numeric>
#include <string>

#include "full_pass.h"
#include "index_pass.h"
#include "random_number_generator.h"
#include "reference_pbwt.h"
#include "shuffle.h"
#include "thread_team.h"
#include "verbose.h"

void pbwt_options::check() const {
	// A selection happens where (offset + site) mod modulo is 0: needs a modulo of 1 or more.
	if (modulo < 1) vrb.error("The PBWT modulo must be at least 1, not " + std::to_string(modulo));
}

void draw_pass(random_number_generator& generator, int modulo, uint64_t n_hap, pbwt_draws& out) {
	out.offset = (int)generator.uniform_int(0, (uint32_t)(modulo - 1));
	out.start_order.resize(n_hap);
	std::iota(out.start_order.begin(), out.start_order.end(), 0);
	rand_shuffle(out.start_order, [&generator]() { return generator.shuffle_int(); });
}

pbwt_engine::pbwt_engine(const pbwt_haplotypes& haplotypes_)
	: haplotypes(haplotypes_), sorted_generation(~0ull), indexed_generation(~0ull), index_usable(false),
	  all_pass(new full_pass()), over_index(new index_pass(haplotypes_)) {}

pbwt_engine::~pbwt_engine() {}

void pbwt_engine::setOptions(const pbwt_options& options) {
	options.check();
	settings = options;
}

// The index pass keeps, for both of its records, a few numbers per target and
// selection site. With many targets the HMMs outweigh any PBWT pass: the pass
// over all haplotypes, whose memory does not grow with the sites, is then
// taken. References are numbered in 31 bits.
pbwt_pass_kind pbwt_engine::choosePass(const haplotype_matrix_view& M) const {
	const uint64_t marks = M.n_site / (uint64_t)std::max(settings.modulo, 1) + 2;
	const uint64_t per_mark = 2 * (uint64_t)std::max(settings.depth, 1) + 8;
	const uint64_t bytes = 2 * marks * M.n_target_hap * per_mark * sizeof(uint32_t);
	const bool wanted = M.n_site > 0 && M.n_ref_hap > 0 && M.n_ref_hap < (1ull << 31);
	const bool fits = settings.depth <= 16 && bytes <= std::max<uint64_t>(2 * M.bytes, 256ull << 20);
	return wanted && fits ? pbwt_pass_kind::reference_index : pbwt_pass_kind::all_haplotypes;
}

bool pbwt_engine::indexCurrent(const haplotype_matrix_view& M) const {
	return indexed_generation == M.generation && index->spacing == std::max<uint64_t>(1, settings.checkpoint_spacing);
}

bool pbwt_engine::indexPassRuns(const haplotype_matrix_view& M) const {
	return choosePass(M) == pbwt_pass_kind::reference_index && indexCurrent(M) && index_usable;
}

void pbwt_engine::sortReferences(const haplotype_matrix_view& M, thread_team& team) {
	if (sorted_generation == M.generation) return;
	if (!index) index.reset(new reference_pbwt());
	index->sort(M, team);
	sorted_generation = M.generation;
	indexed_generation = ~0ull;
}

void pbwt_engine::indexReferences(const haplotype_matrix_view& M) {
	if (sorted_generation != M.generation) {
		thread_team one(1);
		sortReferences(M, one);
	}
	// Runs beyond the size of the matrix: the index would not pay.
	index_usable = index->index(M, settings.checkpoint_spacing, std::max<uint64_t>(M.bytes, 1u << 20));
	indexed_generation = M.generation;
}

void pbwt_engine::pass(const haplotype_matrix_view& M, const pbwt_draws& draws, pbwt_pass_kind kind,
                       pbwt_schedule schedule, thread_team& team, const pbwt_draws* next) {
	haplotypes.order.assign(draws.start_order.begin(), draws.start_order.end());
	const int depth = settings.depth > 0 ? settings.depth : 0;
	last_neighbour.assign(M.n_target_hap * 2 * (size_t)depth, -1);
	haplotypes.neighbours.resize(M.n_target_hap);
	for (std::vector<int>& list : haplotypes.neighbours) list.clear();
	haplotypes.rank.resize(M.n_target_hap);
	if (kind == pbwt_pass_kind::reference_index) {
		if (!indexCurrent(M)) {
			sortReferences(M, team);
			indexReferences(M);
		}
		if (index_usable) {
			over_index->use(M, *index, settings, last_neighbour);
			bool defer = false;
			std::function<void()> begin;
			switch (schedule) {
			case pbwt_schedule::inline_pass:
				break;
			case pbwt_schedule::deferred:
				defer = true;
				break;
			case pbwt_schedule::beside:
				defer = true;
				// The next pass's records set up beside the ordering of this
				// one's targets: they share nothing.
				if (next) begin = [this, next] { over_index->begin(*next); };
				break;
			}
			over_index->run(draws.offset, team, defer, begin);
			return;
		}
	}
	all_pass->run(M, haplotypes, draws.offset, depth, settings.modulo, team, last_neighbour);
}

bool pbwt_engine::beginPass(const haplotype_matrix_view& M, const pbwt_draws& draws) {
	if (!indexPassRuns(M)) {
		over_index->dropNext();
		return false;
	}
	over_index->use(M, *index, settings, last_neighbour);
	over_index->begin(draws);
	return true;
}

bool pbwt_engine::passBegun() const { return over_index->begun(); }

void pbwt_engine::walkSample(int sample, const std::vector<bool>& H0, const std::vector<bool>& H1, int only) {
	over_index->walkSample(sample, H0, H1, only);
}

void pbwt_engine::selectSample(int sample) { over_index->selectSample(sample); }

const uint64_t* pbwt_engine::walkedTargets() const { return over_index->walkedTargets(); }
