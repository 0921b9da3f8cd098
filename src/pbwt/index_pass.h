#ifndef VESTRIX_INDEX_PASS_H
#define VESTRIX_INDEX_PASS_H

#include <cstdint>
#include <functional>
#include <vector>

#include "haplotype_matrix_view.h"
#include "pass_record.h"
#include "pbwt_engine.h"

class reference_pbwt;
class thread_team;

// The pass over the reference index. The references alone are ordered as in
// the index, except that each group of references identical up to a site
// takes the start order of the pass instead of their numbering (the wavelet
// matrix of a record names the member of a group at any rank). Each target
// walks the sites on its own (target_walk); at the marked sites the targets
// are then merged among themselves, and each one's selections made from its
// place. Two records: the pass in use, whose selections may still be made
// (deferred), and the next one, which may be begun meanwhile.
class index_pass {
public:
	explicit index_pass(const pbwt_haplotypes& haplotypes);
	// Every call names the matrix, the index and the settings in use.
	void use(const haplotype_matrix_view& M, const reference_pbwt& P, const pbwt_options& options,
	         std::vector<int>& last_neighbour);
	// The pass whose start order is the haplotype set's order; with defer, the
	// selections left to selectSample. beside: a job for one member of the
	// team while the others order the targets, or empty.
	void run(int offset, thread_team& team, bool defer, const std::function<void()>& beside);
	// The next pass begun with its draws; walkSample then walks it.
	void begin(const pbwt_draws& draws);
	bool begun() const { return records[current ^ 1].prepared; }
	// Nothing begun: the next pass is not walked.
	void dropNext() { records[current ^ 1].prepared = false; }
	void walkSample(int sample, const std::vector<bool>& H0, const std::vector<bool>& H1, int only);
	void selectSample(int sample);
	const uint64_t* walkedTargets() const;

private:
	pbwt_haplotypes H;
	haplotype_matrix_view M;
	const reference_pbwt* P;
	int depth, modulo;
	int* last_slots;
	pass_record records[2];
	int current;
	void prepare(pass_record& S, int offset, const std::vector<int>& start_order);
	// The target alleles from the matrix, then the walks, on the team.
	void walkAll(pass_record& S, thread_team& team);
	void walkLeftOut(pass_record& S, thread_team& team);
	// The targets in order at every marked site and the final order; then
	// each target's selections, unless deferred.
	void finish(pass_record& S, thread_team& team, bool defer, const std::function<void()>& beside);
	void orderTargets(pass_record& S, uint64_t mark, bool first_of_chunk) const;
	void finalOrder(const pass_record& S);
	void selectTargets(const pass_record& S, uint64_t t0, uint64_t t1);
	bool targetBefore(const pass_record& S, uint32_t u, uint32_t v, uint64_t l) const;
};

#endif
