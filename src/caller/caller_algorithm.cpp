#include "caller.h"

#include "conditioning_set.h"
#include "diplotype_hmm.h"
#include "haplotype_hmm.h"
#include "string_utils.h"
#include "timer.h"
#include "verbose.h"

#include <algorithm>
#include <chrono>
#include <numeric>

void caller::phase_loop() {
	iteration_type = 0;
	iteration_number = 0;
	vrb.title("Initializing iteration");
	H.indexMinorAlleles(options["thread"].as<int>());
	// With threads, the reference index of the first PBWT pass is built
	// beside the initial iteration's samples (its prefix sort first, on all).
	index_beside = options["thread"].as<int>() > 1 &&
	               H.pbwt.choosePass(H.matrixView()) == pbwt_pass_kind::reference_index &&
	               options["burnin"].as<int>() + options["main"].as<int>() > 0;
	if (index_beside) H.sortReferences(options["thread"].as<int>());
	phase_iteration();
	index_beside = false;

	iteration_type = 1;
	const int n_burnin = options["burnin"].as<int>();
	const int n_main = options["main"].as<int>();
	for (int i = 1; i <= n_burnin; i++) {
		vrb.title("Burn-in iteration [" + std::to_string(i) + "/" + std::to_string(n_burnin) + "]");
		iteration_number++;
		H.updateHaplotypes(G, options["thread"].as<int>());
		updatePositionalBurrowWheelerTransform(i < n_burnin || n_main > 0);
		phase_iteration();
	}

	iteration_type = 2;
	for (int i = 1; i <= n_main; i++) {
		vrb.title("Main iteration [" + std::to_string(i) + "/" + std::to_string(n_main) + "]");
		iteration_number++;
		H.updateHaplotypes(G, options["thread"].as<int>());
		updatePositionalBurrowWheelerTransform(i < n_main);
		phase_iteration();
	}
	next_pass_begun = false;

	vrb.title("Finalization");
	// A sample's calls read and write its own genotype only.
	const int nthreads = std::max(options["thread"].as<int>(), 1);
	if (!phase_team || phase_team->size() != nthreads) phase_team.reset(new thread_team(nthreads));
	on_claimed_blocks(*phase_team, G.genotypes.size(),
	                  [this](uint64_t i) { G.genotypes[i]->sortAndNormAndInferGenotype(); });
	vrb.bullet("done");
}

// another: an iteration follows this one. With threads, each sample's
// neighbours are selected by the worker that phases it, and when another
// iteration follows, the next pass is begun beside this one, so that each
// sample walks it as soon as its haplotypes are final. One thread walks the
// targets faster side by side, between the iterations.
void caller::updatePositionalBurrowWheelerTransform(bool another) {
	// rng.seed is --seed. Another stream than any sample's of the same iteration.
	pbwt_rng.reseed_unsigned(random_number_generator::derived_seed(rng.seed, (uint64_t)iteration_number, ~0ull));
	next_pbwt_rng.reseed_unsigned(
	    random_number_generator::derived_seed(rng.seed, (uint64_t)iteration_number + 1, ~0ull));
	const int threads = options["thread"].as<int>();
	const pbwt_schedule schedule =
	    threads <= 1 ? pbwt_schedule::inline_pass : another ? pbwt_schedule::beside : pbwt_schedule::deferred;
	draw_pass(pbwt_rng, H.pbwt_modulo, H.n_hap, pbwt_draws_now);
	if (schedule == pbwt_schedule::beside) draw_pass(next_pbwt_rng, H.pbwt_modulo, H.n_hap, pbwt_draws_next);
	H.updatePositionalBurrowWheelerTransform(pbwt_draws_now, threads, schedule, &pbwt_draws_next);
	next_pass_begun = schedule == pbwt_schedule::beside && H.pbwt.passBegun();
}

void caller::phase_iteration() {
	tac.mark();
	const int nthreads = options["thread"].as<int>();
	stats_states.clear();
	stats_poly.clear();
	const int N = G.n_samples;
	sample_states.assign(N, 0.0);
	sample_poly.assign(N, 0.0);
	if (nthreads <= 1) {
		float fraction = 0.0f;
		for (int i = 0; i < N; i++) {
			phase_individual(0, i);
			if (next_pass_begun) walkSample(i, -1);
			fraction += (float)(1.0 / N);
			vrb.progress("  * HMM imputation", fraction);
		}
	} else {
		// Longest samples first (by their time in the previous iteration), so that
		// no worker starts a long one while the others run out of work. The order
		// cannot change results: each sample draws from its own generator.
		job_order.resize(N);
		std::iota(job_order.begin(), job_order.end(), 0);
		sample_seconds.resize(N, 0.0);
		std::stable_sort(job_order.begin(), job_order.end(),
		                 [this](int a, int b) { return sample_seconds[a] > sample_seconds[b]; });
		// The longest job of all.
		if (index_beside) {
			job_order.insert(job_order.begin(), -1);
			// The first pass's draws, as the burn-in iteration would make them.
			next_pbwt_rng.reseed_unsigned(
			    random_number_generator::derived_seed(rng.seed, (uint64_t)iteration_number + 1, ~0ull));
		}
		next_job.reset();
		phased = 0;
		walks = index_beside ? walk_state::awaited : next_pass_begun ? walk_state::open : walk_state::none;
		walk_queue.clear();
		walk_queue.reserve(N);
		if (!phase_team || phase_team->size() != nthreads) phase_team.reset(new thread_team(nthreads));
		vrb.progress("  * HMM imputation", 0.0f);
		phase_team->run([this](int w) { phase_worker(w); });
		walks = walk_state::none;
	}
	for (int i = 0; i < N; i++) {
		stats_states.push(sample_states[i]);
		stats_poly.push(sample_poly[i]);
	}
	vrb.bullet("HMM imputation [#states=" + stb.str(stats_states.mean(), 1) + " / %poly=" +
			   stb.str(stats_poly.mean(), 1) + "%] (" + stb.str(tac.seconds_since_mark(), 2) + "s)");
}

// Member w of the team: phase jobs while any is left, then the walks of the
// samples phased (any member's), once the pass they walk is begun, until
// no sample is left to phase or walk.
void caller::phase_worker(int w) {
	const int n_jobs = (int)job_order.size();
	const int N = G.n_samples;
	std::unique_lock<std::mutex> lock(job_mutex, std::defer_lock);
	for (uint64_t j; (j = next_job.take()) < (uint64_t)n_jobs;) {
		const int i = job_order[j];
		if (i < 0) {
			beginFirstPass();
			continue;
		}
		phase_individual(w, i);
		lock.lock();
		phased++;
		vrb.progress("  * HMM imputation", (float)phased / (float)N);
		if (walks != walk_state::none) walk_queue.push_back({i, -1});
		lock.unlock();
		walks_known.notify_all();
	}
	lock.lock();
	while (true) {
		walks_known.wait(lock, [&] {
			return walks == walk_state::none ||
			       (walks == walk_state::open && (!walk_queue.empty() || phased == N));
		});
		if (walks == walk_state::none || walk_queue.empty()) return;
		std::pair<int, int> walk = walk_queue.back();
		walk_queue.pop_back();
		// The last walks a haplotype each, so that the members finish together.
		const bool split = walk.second < 0 && phased == N && (int)walk_queue.size() < phase_team->size() &&
		                   G.genotypes[walk.first]->ploidy > 1;
		if (split) {
			walk_queue.push_back({walk.first, 1});
			walk.second = 0;
		}
		lock.unlock();
		if (split) walks_known.notify_one();
		walkSample(walk.first, walk.second);
		lock.lock();
	}
}

// Job -1: the reference index, then the first pass begun on it; until then
// no sample may walk.
void caller::beginFirstPass() {
	H.indexReferences();
	draw_pass(next_pbwt_rng, H.pbwt_modulo, H.n_hap, pbwt_draws_next);
	const bool begun = H.beginPass(pbwt_draws_next);
	{
		std::lock_guard<std::mutex> lock(job_mutex);
		walks = begun ? walk_state::open : walk_state::none;
	}
	walks_known.notify_all();
}

void caller::walkSample(int i, int only) { H.pbwt.walkSample(i, G.genotypes[i]->H0, G.genotypes[i]->H1, only); }

void caller::phase_individual(int w, int i) {
	const auto start = std::chrono::steady_clock::now();
	genotype* g = G.genotypes[i];
	conditioning_set* C = conditioning_sets[w];
	haplotype_hmm* M1 = haplotype_hmms[w];
	random_number_generator& R = sample_rngs[w];
	R.reseed_unsigned(random_number_generator::derived_seed(rng.seed, (uint64_t)iteration_number, (uint64_t)i));
	const int K = options["init-states"].as<int>();
	const bool diploid = g->ploidy > 1;

	if (iteration_type == 0) {
		C->states.clear();
		for (uint64_t h = 0; h < H.n_ref_hap; h++)
			if (H.init_pool[h]) C->states.push_back((int)h);
		// A negative K never caps (taken as unsigned).
		if ((uint64_t)(int64_t)K < C->states.size()) {
			rand_shuffle(C->states, C->draw);
			C->states.resize(K);
			std::sort(C->states.begin(), C->states.end());
		}
		C->compact(i);
		C->updateTransitions();
		g->initHaplotypeLikelihoods(HLK[w]);
		M1->computePosteriors(HLK[w], HP0[w]);
		g->sampleHaplotypeH0(HP0[w], R);
	} else {
		H.pbwt.selectSample(i);
		C->selectPBWT(i, K);
		if (diploid) {
			g->makeHaplotypeLikelihoods(HLK[w], true);
		} else {
			g->initHaplotypeLikelihoods(HLK[w]);
		}
		M1->computePosteriors(HLK[w], HP0[w]);
		g->sampleHaplotypeH0(HP0[w], R);
		if (!diploid && iteration_type == 2) g->storeGenotypePosteriorsAndHaplotypes(HP0[w]);
	}

	if (diploid) {
		g->makeHaplotypeLikelihoods(HLK[w], false);
		M1->computePosteriors(HLK[w], HP1[w]);
		g->sampleHaplotypeH1(HP1[w], R);
		diplotype_hmms[w]->rephaseHaplotypes(g->H0, g->H1, R);
		if (iteration_type == 2) g->storeGenotypePosteriorsAndHaplotypes(HP0[w], HP1[w]);
	}

	sample_states[i] = C->n_states;
	sample_poly[i] = C->n_poly * 100.0 / C->first_state_allele.size();
	if ((size_t)i < sample_seconds.size())
		sample_seconds[i] = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}
