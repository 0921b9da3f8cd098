#ifndef VESTRIX_FULL_PASS_H
#define VESTRIX_FULL_PASS_H

#include <cstdint>
#include <memory>
#include <vector>

#include "haplotype_matrix_view.h"
#include "pbwt_engine.h"

class stage_sequence;
class thread_team;

// The pass over all haplotypes: the order sorted site by site, 8 sites a
// step, the selections made at each selection site. The order is cut into
// chunks (one per team member) of positions, sorted as items of the stages
// of one team job; the result does not depend on their number.
class full_pass {
public:
	full_pass();
	~full_pass();
	// order holds the start order on entry, the order after the last site on
	// return; last_neighbour the slots of every target, all -1.
	void run(const haplotype_matrix_view& M, const pbwt_haplotypes& H, int offset, int depth, int modulo,
	         thread_team& team, std::vector<int>& last_neighbour);

private:
	// One step: a stable sort by the alleles of sites first .. first+b-1 (b
	// <= 8), the last site the most significant; selection after it when the
	// last of them is a selection site.
	struct step {
		uint64_t first;
		int b;
		bool selection;
	};
	// Consecutive positions of the order whose haplotypes share the key of a
	// step: after a few sites the order is made of long runs, moved whole.
	struct run_of_keys {
		int start;  // first position before the step
		int key;
		int dest;   // first position after it
	};
	const haplotype_matrix_view* M;
	const pbwt_haplotypes* H;
	int depth;
	int* last_slots;
	std::vector<step> steps;
	std::vector<int> ones;                      // second order buffer, n_hap entries
	std::vector<unsigned char> keys[2];         // per haplotype, alleles of up to 8 sites; two steps in flight
	int n_chunk;
	std::vector<uint32_t> key_counts;           // per chunk, 256 key counts, then the slots of its keys
	std::vector<uint64_t> keys_met;             // per chunk, 256 bits
	int step_zeros;                             // haplotypes with allele 0 at the last site of the step
	std::vector<run_of_keys> key_runs[2];       // chunk c from entry c + its first position; two steps in flight
	std::vector<int> key_run_count[2];          // per chunk
	std::vector<std::vector<int>> chunk_targets;  // per chunk, positions of the target haplotypes
	std::unique_ptr<stage_sequence> stages;

	void planSteps(int offset, int modulo);
	void sizeBuffers(int members);
	// Chunk c: the runs of its slice of order, their key counts and the
	// positions of its targets; once the counts of all chunks are turned into
	// slots (slotKeys), the move of its runs to out, and with ranks the new
	// positions of its targets in the ranks.
	int chunkBegin(int c) const;
	void findRuns(const unsigned char* key, const int* order, int c, int n_key, int buffer);
	void slotKeys(int n_key);
	void moveRuns(const int* order, int* out, int c, int buffer, bool ranks);
	void selectNeighbours(const int* order, int z, uint64_t first_target, uint64_t last_target);
};

#endif
