#ifndef VESTRIX_CALLER_H
#define VESTRIX_CALLER_H

#include "genotype_set.h"
#include "haplotype_set.h"
#include "random_number_generator.h"
#include "stats1D.h"
#include "thread_team.h"
#include "tool_skeleton.h"
#include "variant_map.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

class conditioning_set;
class haplotype_hmm;
class diplotype_hmm;

// The phasing program: every container and per-thread model object of one run.
class caller {
public:
	bpo::options_description descriptions;
	bpo::variables_map options;

	haplotype_set H;
	genotype_set G;
	variant_map V;

	std::string chrom;
	int input_start;
	int input_stop;
	int output_start;
	int output_stop;
	std::string input_region;
	std::string output_region;

	int iteration_type;  // 0 initialising, 1 burn-in, 2 main
	stats1D stats_states;
	stats1D stats_poly;

	// Per-thread work arrays, 2 x n_site floats each.
	std::vector<std::vector<float>> HP0;
	std::vector<std::vector<float>> HP1;
	std::vector<std::vector<float>> HLK;

	// Per-thread model objects, owned.
	std::vector<conditioning_set*> conditioning_sets;
	std::vector<haplotype_hmm*> haplotype_hmms;
	std::vector<diplotype_hmm*> diplotype_hmms;

	// Draws do not depend on the thread count: every sample's draws of an
	// iteration (shuffle, haplotypes, diplotypes) come from a generator seeded
	// from --seed, the iteration and the sample; the PBWT pass's from one seeded
	// from --seed and the iteration. One generator per worker, reseeded per sample.
	int iteration_number;  // 0 the initial iteration, then burn-in and main ones
	std::vector<random_number_generator> sample_rngs;
	random_number_generator pbwt_rng, next_pbwt_rng;
	pbwt_draws pbwt_draws_now, pbwt_draws_next;
	// Per sample, its number of states and % of polymorphic sites in this
	// iteration: the means are taken in sample order, whatever the threads did.
	std::vector<double> sample_states;
	std::vector<double> sample_poly;
	// Multi-threaded iterations run on phase_team, whose members take the
	// samples of job_order in turn (next_job): by decreasing sample_seconds,
	// each sample's phase time in the previous iteration; job -1 (first, in
	// the initial iteration when index_beside) builds the reference index of
	// the PBWT and begins the first pass. Each phased sample's walk of the
	// next pass waits in walk_queue until no phase job is left, so that the
	// short walks fill the end of the iteration; the last ones are taken a
	// haplotype at a time.
	std::vector<int> job_order;
	bool index_beside;
	bool next_pass_begun;  // each sample walks the next PBWT pass once phased
	std::vector<double> sample_seconds;
	std::unique_ptr<thread_team> phase_team;
	block_claim next_job;
	std::mutex job_mutex;  // guards what follows
	std::condition_variable walks_known;
	enum class walk_state { none, awaited, open };  // awaited: the pass is not begun yet
	walk_state walks;
	std::vector<std::pair<int, int>> walk_queue;  // sample, and its haplotype or -1 for all
	int phased;  // samples phased in this iteration

	caller();
	~caller();
	caller(const caller&) = delete;
	caller& operator=(const caller&) = delete;

	void phase(std::vector<std::string>& args);

	void declare_options();
	void parse_command_line(std::vector<std::string>& args);
	void check_options();
	void verbose_files();
	void verbose_options();

	void buildCoordinates();
	void read_files_and_initialise();
	void checkSelectionSites();
	void bindSampleGenerators(int nthreads);
	void updatePositionalBurrowWheelerTransform(bool another);
	void phase_loop();
	void phase_iteration();
	void phase_worker(int worker);
	void beginFirstPass();
	void walkSample(int sample, int only);
	void phase_individual(int worker, int sample);
	void write_files_and_finalise();
};

#endif
