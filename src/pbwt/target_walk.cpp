#include "target_walk.h"

#include <algorithm>
#include <vector>

#include "wavelet_matrix.h"

// The walks of the pass over the reference index. The references alone are ordered as in
// the index, except that each group of references identical up to a site
// takes the start order of the pass instead of their numbering: those ranks
// are kept by number in a wavelet matrix, which names the member of a group
// at any rank. Each target then walks the sites on its own, knowing only its
// count of references before it and the groups of references just above and
// below it; at the marked sites these give the references next to it, and
// the targets are merged among themselves there.

namespace {

// Members named ahead for the groups next to a target: most depths are small.
constexpr int named_members = 4;

// References alike so far: a range of numbers, standing together; the
// members closest to the target once named (by start rank).
struct number_range {
	uint32_t s, e;
	int named;
	uint32_t member[named_members];
	uint32_t size() const { return e - s; }
};

struct target_walk {
	const reference_pbwt* P;
	// Inside the group of references identical to the target so far (tied),
	// or between groups with p references before it.
	bool tied;
	uint32_t s, e, q0;  // tied: the group and its first position
	uint32_t p;
	// Tied: start ranks below the target's in the group, and the members
	// closest to it named, while the group stays the same.
	bool tied_named;
	uint32_t below_rank;
	int n_tied_above, n_tied_below;
	uint32_t tied_above[named_members], tied_below[named_members];
	// The groups right above and right below it, closest first, covering U
	// and D positions.
	std::vector<number_range> up, down;
	uint32_t U, D;

	target_walk()
	    : P(nullptr), tied(true), s(0), e(0), q0(0), p(0), tied_named(false), below_rank(0), n_tied_above(0),
	      n_tied_below(0), U(0), D(0) {}

	void start(const reference_pbwt& index) {
		P = &index;
		tied = true;
		tied_named = false;
		s = 0;
		e = (uint32_t)P->n_ref;
		q0 = p = U = D = 0;
		up.clear();
		down.clear();
	}
	uint32_t upAnchor() const { return tied ? q0 : p; }
	uint32_t downAnchor() const { return tied ? q0 + (e - s) : p; }

	// Each group keeps its members of allele a at the site of column c (zeros
	// come first in a group); groups left empty leave the list, which stays
	// contiguous. Called when a run boundary falls inside the list.
	static void split(std::vector<number_range>& list, uint32_t& covered, const pbwt_column& c, uint32_t anchor, bool a,
	                  bool above) {
		uint32_t x = anchor, kept = 0;
		size_t w = 0;
		for (size_t i = 0; i < list.size(); i++) {
			number_range g = list[i];
			const uint32_t n = g.size();
			const uint32_t n0 = c.zerosOfBlock(above ? x - n : x, n);
			if (a)
				g.s += n0;
			else
				g.e = g.s + n0;
			if (g.size() != n) g.named = 0;
			if (g.s < g.e) {
				list[w++] = g;
				kept += g.size();
			}
			x = above ? x - n : x + n;
		}
		list.resize(w);
		covered = kept;
	}
	// The list above the anchor, run j holding the position just above it.
	void filterUp(const pbwt_column& c, uint32_t anchor, bool a, uint32_t j) {
		if (c.start[j] <= anchor - U) {
			if (c.allele(j) != a) {
				up.clear();
				U = 0;
			}
		} else
			split(up, U, c, anchor, a, true);
	}
	// The list below the anchor, run j holding the anchor.
	void filterDown(const pbwt_column& c, uint32_t anchor, bool a, uint32_t j) {
		if (c.end(j) >= anchor + D) {
			if (c.allele(j) != a) {
				down.clear();
				D = 0;
			}
		} else
			split(down, D, c, anchor, a, false);
	}

	void advance(const pbwt_column& c, bool a) {
		if (!tied) {
			uint32_t ones = 0, j_above = 0, j_below = 0;
			if (p > 0) {
				j_above = c.runAt(p - 1);
				ones = c.onesBefore(j_above, p);
				j_below = c.end(j_above) == p ? j_above + 1 : j_above;
			}
			if (U) filterUp(c, p, a, j_above);
			if (D && p < c.size) filterDown(c, p, a, j_below);
			p = a ? c.zeros + ones : p - ones;
			return;
		}
		const uint32_t n = e - s;
		uint32_t ones = 0, j_above = 0;
		if (q0 > 0) {
			j_above = c.runAt(q0 - 1);
			ones = c.onesBefore(j_above, q0);
		}
		const uint32_t j_last = c.runAt(q0 + n - 1);
		const uint32_t n0 = c.allele(j_last) ? std::max(c.start[j_last], q0) - q0 : n;
		if (U) filterUp(c, q0, a, j_above);
		if (D && q0 + n < c.size) filterDown(c, q0 + n, a, c.end(j_last) == q0 + n ? j_last + 1 : j_last);
		if (a) {
			s += n0;
			q0 = c.zeros + ones;
		} else {
			e = s + n0;
			q0 -= ones;
		}
		if (s == e) {
			tied = false;
			p = q0;
		} else if (e - s != n)
			tied_named = false;
	}

	// The members of g closest to the target, from its end (above) or its
	// start (below): the i-th of them.
	static uint32_t member(number_range& g, bool above, uint32_t i, const wavelet_matrix& W, const uint32_t* hap_of_rank,
	                       const reference_pbwt& I) {
		if (g.size() == 1) return I.lex.order[g.s];
		auto at = [&](uint32_t k) {
			return hap_of_rank[W.kthSmallest(g.s, g.e, above ? g.size() - 1 - k : k)];
		};
		if (i >= (uint32_t)named_members) return at(i);
		while ((uint32_t)g.named <= i && (uint32_t)g.named < g.size()) {
			g.member[g.named] = at((uint32_t)g.named);
			g.named++;
		}
		return g.member[i];
	}

	// After site l: the references above and below the target, closest
	// first, at most depth each, stopping at the other allele's block;
	// returns its count of references before it.
	uint32_t references(uint64_t l, bool a, uint32_t rank, int depth, const wavelet_matrix& W,
	                    const uint32_t* hap_of_rank, uint32_t* above, int& n_above, uint32_t* below, int& n_below) {
		const reference_pbwt& I = *P;
		const uint32_t zeros = I.zeros[l], R = (uint32_t)I.n_ref;
		n_above = n_below = 0;
		uint32_t before = p;
		if (tied) {
			const uint32_t n = e - s;
			if (!tied_named) {
				below_rank = W.countLess(s, e, rank);
				n_tied_above = (int)std::min<uint32_t>(below_rank, named_members);
				n_tied_below = (int)std::min<uint32_t>(n - below_rank, named_members);
				for (int j = 0; j < n_tied_above; j++)
					tied_above[j] = hap_of_rank[W.kthSmallest(s, e, below_rank - 1 - (uint32_t)j)];
				for (int j = 0; j < n_tied_below; j++)
					tied_below[j] = hap_of_rank[W.kthSmallest(s, e, below_rank + (uint32_t)j)];
				tied_named = true;
			}
			before = q0 + below_rank;
			for (uint32_t j = 0; j < below_rank && n_above < depth; j++)
				above[n_above++] = j < (uint32_t)named_members ? tied_above[j]
				                                               : hap_of_rank[W.kthSmallest(s, e, below_rank - 1 - j)];
			for (uint32_t j = below_rank; j < n && n_below < depth; j++)
				below[n_below++] = j - below_rank < (uint32_t)named_members ? tied_below[j - below_rank]
				                                                             : hap_of_rank[W.kthSmallest(s, e, j)];
		}
		// The groups next to the target, found in the index as far as needed
		// (not past its allele's block), then their members closest first.
		auto side = [&](std::vector<number_range>& list, uint32_t& covered, bool above_it, uint32_t* out, int& n_out) {
			const uint32_t anchor = above_it ? upAnchor() : downAnchor();
			const uint32_t limit = above_it ? (a ? zeros : 0) : (a ? R : zeros);
			while ((int)covered < depth - n_out && (above_it ? anchor - covered > limit : anchor + covered < limit)) {
				const uint32_t number = I.locate((int64_t)l, above_it ? anchor - covered - 1 : anchor + covered);
				const std::pair<uint32_t, uint32_t> g = I.lex.range(number, (uint32_t)l);
				list.push_back({g.first, g.second, 0, {}});
				covered += g.second - g.first;
			}
			for (size_t i = 0; i < list.size() && n_out < depth; i++)
				for (uint32_t k = 0; k < list[i].size() && n_out < depth; k++)
					out[n_out++] = member(list[i], above_it, k, W, hap_of_rank, I);
		};
		side(up, U, true, above, n_above);
		side(down, D, false, below, n_below);
		return before;
	}
};

}  // namespace

void walk_targets(const reference_pbwt& P, pass_record& S, uint64_t n_target_hap, int depth, uint64_t t0, uint64_t n) {
	const uint32_t R = (uint32_t)P.n_ref, T = (uint32_t)n_target_hap;
	const uint64_t L = P.n_site, words = (L + 63) / 64, n_mark = S.marks.size(), stride = S.stride;
	const wavelet_matrix& W = *S.ranks;
	const uint32_t* ranks = S.start_order.data();
	target_walk walks[walk_group];
	for (uint64_t i = 0; i < n; i++) walks[i].start(P);
	uint64_t mk = 0;
	for (uint64_t l = 0; l < L; l++) {
		const pbwt_column c = P.column(l);
		for (uint64_t i = 0; i < n; i++) walks[i].advance(c, word_bit(&S.target_bits[(t0 + i) * words], l));
		if (l != S.marks[mk]) continue;
		for (uint64_t i = 0; i < n; i++) {
			const uint64_t t = t0 + i, at = mk * T + t, own = t * n_mark + mk;
			int n_above = 0, n_below = 0;
			uint32_t* refs = &S.refs[own * stride];
			S.before[at] = walks[i].references(l, word_bit(&S.target_bits[t * words], l), S.start_rank[R + t],
			                                      depth, W, ranks, refs, n_above, refs + stride / 2, n_below);
			S.counts[2 * own] = (unsigned char)n_above;
			S.counts[2 * own + 1] = (unsigned char)n_below;
		}
		if (++mk == n_mark) break;
	}
	for (uint64_t i = 0; i < n; i++) S.walked[t0 + i] = 1;
}

