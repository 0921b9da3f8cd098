#include <algorithm>
#include <climits>
#include <functional>
#include <atomic>
#include <numeric>

#include "haplotype_set.h"
#include "reference_pbwt.h"
#include "thread_team.h"
#include "wavelet_matrix.h"

// The pass over the reference index. The references alone are ordered as in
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

inline bool word_bit(const uint64_t* words, uint64_t l) { return (words[l >> 6] >> (l & 63)) & 1; }

}  // namespace

// Target u before target v in the order after site l: the last site where
// they differ puts allele 0 first; alike down to site 0, the start order.
bool haplotype_set::targetBefore(const pbwt_pass& S, uint32_t u, uint32_t v, uint64_t l) const {
	const uint64_t words = (n_site + 63) / 64;
	const uint64_t* a = &S.target_bits[u * words];
	const uint64_t* b = &S.target_bits[v * words];
	for (int64_t w = (int64_t)(l >> 6); w >= 0; w--) {
		uint64_t x = a[w] ^ b[w];
		if ((uint64_t)w == (l >> 6) && (l & 63) != 63) x &= (2ull << (l & 63)) - 1;
		if (x) {
			const int bit = 63 - __builtin_clzll(x);
			return ((a[w] >> bit) & 1) == 0;
		}
	}
	return S.start_rank[n_ref_hap + u] < S.start_rank[n_ref_hap + v];
}

// Per pass: start ranks (the wavelet matrix holds those of the references by
// number), the marked sites, and room for the walks.
void haplotype_set::preparePass(pbwt_pass& S, int offset, const std::vector<int>& start_order) {
	const reference_pbwt& P = *reference_index;
	const uint32_t R = (uint32_t)n_ref_hap, T = (uint32_t)n_target_hap;
	const uint64_t L = n_site, words = (n_site + 63) / 64;
	const int depth = pbwt_depth > 0 ? pbwt_depth : 0;
	const uint64_t m = (uint64_t)pbwt_modulo;
	S.start_rank.resize(n_hap);
	for (uint64_t k = 0; k < n_hap; k++) S.start_rank[(size_t)start_order[k]] = (uint32_t)k;
	S.start_order.assign(start_order.begin(), start_order.end());
	S.number_ranks.resize(R);
	for (uint32_t i = 0; i < R; i++) S.number_ranks[i] = S.start_rank[P.lex.order[i]];
	int bits = 1;
	while (bits < 32 && (1ull << bits) < n_hap) bits++;
	if (!S.ranks) S.ranks.reset(new wavelet_matrix());
	S.ranks->build(S.number_ranks.data(), R, bits);
	// Marked sites: the selection sites, and the last site for the final order.
	S.marks.clear();
	for (uint64_t l = (m - (uint64_t)offset % m) % m; l < L; l += m) S.marks.push_back(l);
	S.selections = S.marks.size();
	if (S.marks.empty() || S.marks.back() != L - 1) S.marks.push_back(L - 1);
	const uint64_t n_mark = S.marks.size();
	S.stride = 2 * (uint64_t)std::max(depth, 1);
	S.target_bits.assign(T * words, 0);
	S.before.resize(n_mark * T);
	S.refs.resize(n_mark * T * S.stride);
	S.counts.resize(n_mark * T * 2);
	S.list.resize(n_mark * T);
	S.place.resize(n_mark * T);
	S.offset = offset;
	S.deferred = false;
	S.walked.assign(T, 0);
}

// Targets t0..t0+n-1 (n at most walk_group) through all sites side by side:
// the steps of one depend on each other only.
void haplotype_set::walkTargets(pbwt_pass& S, uint64_t t0, uint64_t n) {
	const reference_pbwt& P = *reference_index;
	const uint32_t R = (uint32_t)n_ref_hap, T = (uint32_t)n_target_hap;
	const uint64_t L = n_site, words = (n_site + 63) / 64, n_mark = S.marks.size(), stride = S.stride;
	const int depth = pbwt_depth > 0 ? pbwt_depth : 0;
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

bool haplotype_set::beginPass(random_number_generator& R, const rand_source& draw) {
	pbwt_pass& S = passes[current_pass ^ 1];
	S.prepared = false;
	if (!referenceIndexWanted() || !referencePassFits() || indexed_generation != generation || !reference_pbwt_usable ||
	    reference_index->spacing != std::max<uint64_t>(1, pbwt_checkpoint_spacing))
		return false;
	// The draws of the pass itself.
	const int offset = (int)R.uniform_int(0, (uint32_t)(pbwt_modulo - 1));
	std::vector<int> order(n_hap);
	std::iota(order.begin(), order.end(), 0);
	rand_shuffle(order, draw);
	preparePass(S, offset, order);
	S.prepared = true;
	return true;
}

bool haplotype_set::passBegun() const { return passes[current_pass ^ 1].prepared; }

void haplotype_set::walkSample(int sample, const std::vector<bool>& H0, const std::vector<bool>& H1, int only) {
	pbwt_pass& S = passes[current_pass ^ 1];
	if (!S.prepared) return;
	const uint64_t words = (n_site + 63) / 64, t0 = (uint64_t)target_first_hap[(size_t)sample];
	const int ploidy = target_ploidy[(size_t)sample];
	const int k0 = only < 0 ? 0 : only, k1 = only < 0 ? ploidy : std::min(only + 1, ploidy);
	for (int k = k0; k < k1; k++) {
		const std::vector<bool>& hap = k ? H1 : H0;
		uint64_t* out = &S.target_bits[(t0 + (uint64_t)k) * words];
		std::fill(out, out + words, 0ull);
		for (uint64_t l = 0; l < n_site; l++)
			if (hap[l]) out[l >> 6] |= 1ull << (l & 63);
	}
	if (k0 < k1) walkTargets(S, t0 + (uint64_t)k0, (uint64_t)(k1 - k0));
}

void haplotype_set::selectSample(int sample) {
	const pbwt_pass& S = passes[current_pass];
	if (!S.deferred) return;
	const uint64_t t0 = (uint64_t)target_first_hap[(size_t)sample];
	selectTargets(S, t0, t0 + (uint64_t)target_ploidy[(size_t)sample]);
}

void haplotype_set::referencePass(int offset, thread_team& team, bool defer, const std::function<void()>& beside) {
	const uint32_t R = (uint32_t)n_ref_hap, T = (uint32_t)n_target_hap;
	const uint64_t L = n_site, words = (n_site + 63) / 64;
	// The pass begun beside the previous iteration holds when its draws and
	// the target columns its walks read are those of this pass.
	pbwt_pass& S = passes[current_pass ^ 1];
	const bool walked = S.prepared && offset == S.offset &&
	                    std::equal(pbwt_order.begin(), pbwt_order.end(), S.start_order.begin()) &&
	                    S.target_bits.size() == T * words;
	S.prepared = false;
	current_pass ^= 1;
	if (!walked) preparePass(S, offset, pbwt_order);
	// Targets walk in groups, enough groups to share out.
	const uint64_t group = std::max<uint64_t>(1, std::min<uint64_t>(walk_group, T / (3 * (uint64_t)team.size())));
	const uint64_t n_group = (T + group - 1) / group;
	const uint64_t row_bytes = row_bits >> 3;
	std::atomic<uint64_t> claim[2];
	for (std::atomic<uint64_t>& c : claim) c = 0;
	if (!walked)
		team.run([&](int) {
			// The target alleles, a word of 64 sites at a time.
			for (uint64_t w = claim[0]++; w < words; w = claim[0]++) {
				// Only the set bits of the target bytes are visited: most alleles are 0.
				for (uint64_t l = 64 * w; l < std::min(L, 64 * w + 64); l++) {
					const unsigned char* row = &hap_matrix[l * row_bytes];
					for (uint64_t q = R >> 3; q <= (n_hap - 1) >> 3; q++) {
						for (unsigned byte = row[q]; byte; byte &= byte - 1) {
							const uint64_t h = 8 * q + 7 - (uint64_t)__builtin_ctz(byte);
							if (h >= R && h < n_hap) S.target_bits[(h - R) * words + w] |= 1ull << (l & 63);
						}
					}
				}
			}
			team.barrier();
			for (uint64_t g = claim[1]++; g < n_group; g = claim[1]++)
				walkTargets(S, g * group, std::min<uint64_t>(group, T - g * group));
		});
	else if (std::find(S.walked.begin(), S.walked.end(), 0) != S.walked.end())
		team.run([&](int) {
			// Any target the previous iteration left out, from its column.
			for (uint64_t t = claim[1]++; t < T; t = claim[1]++) {
				if (S.walked[t]) continue;
				uint64_t* out = &S.target_bits[t * words];
				std::fill(out, out + words, 0ull);
				for (uint64_t l = 0; l < L; l++)
					if (getAllele(l, R + t)) out[l >> 6] |= 1ull << (l & 63);
				walkTargets(S, t, 1);
			}
		});
	finishPass(S, team, defer, beside);
}

// The targets in order at every marked site and the final order; then each
// target's selections, or later target by target when deferred.
void haplotype_set::finishPass(pbwt_pass& S, thread_team& team, bool defer, const std::function<void()>& beside) {
	const reference_pbwt& P = *reference_index;
	const uint32_t R = (uint32_t)n_ref_hap, T = (uint32_t)n_target_hap;
	const uint64_t L = n_site, n_mark = S.marks.size();
	constexpr uint64_t mark_chunk = 32;
	// Selections in groups of a few targets, enough groups to share out.
	const uint64_t group = std::max<uint64_t>(1, std::min<uint64_t>(4, T / (6 * (uint64_t)team.size())));
	// References are never of a target's sample when the samples are numbered
	// references first: their check is then skipped.
	int max_reference_sample = -1, min_target_sample = INT32_MAX;
	for (uint64_t h = 0; h < R; h++) max_reference_sample = std::max(max_reference_sample, hap_to_sample[h]);
	for (uint64_t h = R; h < n_hap; h++) min_target_sample = std::min(min_target_sample, hap_to_sample[h]);
	S.checked_from = max_reference_sample < min_target_sample ? (int)R : 0;
	S.deferred = defer;
	const uint64_t n_group = (T + group - 1) / group;
	const uint64_t n_chunk = (n_mark + mark_chunk - 1) / mark_chunk;
	std::atomic<uint64_t> claim[4];
	for (std::atomic<uint64_t>& c : claim) c = 0;
	team.run([&](int) {
		// The job beside, to the first member there.
		if (beside && claim[0]++ == 0) beside();
		// The targets in order at each marked site; from one marked site to
		// the next few of them change places, so a run of marked sites starts
		// from the order of the one before.
		// Last chunk first: the final order follows it.
		for (uint64_t claimed = claim[2]++; claimed < n_chunk; claimed = claim[2]++) {
			const uint64_t c = n_chunk - 1 - claimed;
			for (uint64_t mk = c * mark_chunk; mk < std::min(n_mark, (c + 1) * mark_chunk); mk++) {
				const uint64_t l = S.marks[mk];
				const uint32_t* before = &S.before[mk * T];
				uint32_t* list = &S.list[mk * T];
				auto first = [&](uint32_t u, uint32_t v) {
					if (before[u] != before[v]) return before[u] < before[v];
					return targetBefore(S, u, v, l);
				};
				if (mk == c * mark_chunk) {
					for (uint32_t t = 0; t < T; t++) list[t] = t;
					std::sort(list, list + T, first);
				} else {
					std::copy(list - T, list, list);
					for (uint32_t i = 1; i < T; i++) {
						const uint32_t u = list[i];
						uint32_t k = i;
						for (; k > 0 && first(u, list[k - 1]); k--) list[k] = list[k - 1];
						list[k] = u;
					}
				}
				for (uint32_t i = 0; i < T; i++) {
					const uint32_t t = list[i];
					pbwt_pass::placed& q = S.place[t * n_mark + mk];
					q.before = before[t];
					q.index = i;
					q.up = i ? before[t] - before[list[i - 1]] : UINT32_MAX;
					q.down = i + 1 < T ? before[list[i + 1]] - before[t] : UINT32_MAX;
				}
			}
			// The final order, from the last marked site, by the member that
			// ordered it, while the others order the rest.
			if (c + 1 == n_chunk) {
				const uint64_t mk = n_mark - 1;
				const uint32_t* before = &S.before[mk * T];
				const uint32_t* list = &S.list[mk * T];
				uint64_t out = 0, b = 0;
				std::vector<std::pair<uint32_t, uint32_t>> group;
				auto put = [&](uint32_t k, uint32_t h) {
					while (b < T && before[list[b]] <= k) pbwt_order[out++] = (int)(R + list[b++]);
					pbwt_order[out++] = (int)h;
				};
				for (uint32_t k = 0; k < R;) {
					// Haplotypes identical at every site: consecutive numbers, in start order.
					const uint32_t first = P.last_order[k];
					uint32_t n = 1;
					while (first + n < R && P.lex.lcp[first + n] >= L) n++;
					if (n == 1) {
						put(k++, P.lex.order[first]);
						continue;
					}
					group.clear();
					for (uint32_t j = 0; j < n; j++) {
						const uint32_t h = P.lex.order[first + j];
						group.push_back({S.start_rank[h], h});
					}
					std::sort(group.begin(), group.end());
					for (uint32_t j = 0; j < n; j++) put(k++, group[j].second);
				}
				while (b < T) pbwt_order[out++] = (int)(R + list[b++]);
			}
		}
		if (defer) return;
		team.barrier();
		// The selections, a few targets an item.
		for (uint64_t g = claim[3]++; g < n_group; g = claim[3]++)
			selectTargets(S, g * group, std::min<uint64_t>(T, g * group + group));
	});
}

// The selections of targets t0..t1-1 in site order, side by side (they share
// the rows of each marked site).
void haplotype_set::selectTargets(const pbwt_pass& S, uint64_t t0, uint64_t t1) {
	const reference_pbwt& P = *reference_index;
	const uint32_t R = (uint32_t)n_ref_hap, T = (uint32_t)n_target_hap;
	const uint64_t words = (n_site + 63) / 64, n_mark = S.marks.size(), n_selection = S.selections,
	               stride = S.stride;
	const int depth = pbwt_depth > 0 ? pbwt_depth : 0;
	const int checked_from = S.checked_from;
	for (uint64_t mk = 0; mk < n_selection; mk++)
		for (uint64_t t = t0; t < t1; t++) {
			const uint64_t l = S.marks[mk], own = t * n_mark + mk;
			// The rows of the marked site are read only when another target is
			// within reach: most selections meet references only.
			const pbwt_pass::placed& q = S.place[own];
			const uint32_t* before = &S.before[mk * T];
			const uint32_t* list = &S.list[mk * T];
			const int64_t idx = (int64_t)q.index;
			const bool up_targets = q.up <= (uint32_t)depth, down_targets = q.down <= (uint32_t)depth;
			const uint32_t* refs = &S.refs[own * stride];
			const int64_t counts[2] = {S.counts[2 * own], S.counts[2 * own + 1]};
			const int64_t p = (int64_t)q.before;
			pbwt_rank[t] = (int)(p + idx);
			if (depth == 0) continue;
			const int s = hap_to_sample[R + t];
			int* last = &pbwt_last_neighbour[t * 2 * (size_t)depth];
			std::vector<int>& found = pbwt_neighbours[t];
			const bool allele = word_bit(&S.target_bits[t * words], l);
			const int64_t zeros = (int64_t)P.zeros[l];
			for (int side = 0; side < 2; side++) {
				// a: next reference position, b: next target in the list.
				int64_t a = side ? p : p - 1;
				int64_t b = side ? idx + 1 : idx - 1;
				int j = 0;
				while (j < depth) {
					int h;
					if (!side && up_targets && b >= 0 && (int64_t)before[list[b]] > a) {
						const uint32_t u = list[b--];
						if (word_bit(&S.target_bits[u * words], l) != allele) break;
						h = (int)(R + u);
					} else if (side && down_targets && b < (int64_t)T && (int64_t)before[list[b]] <= a) {
						const uint32_t u = list[b++];
						if (word_bit(&S.target_bits[u * words], l) != allele) break;
						h = (int)(R + u);
					} else if (a >= 0 && a < (int64_t)R) {
						// The references of allele 0 at l come first.
						if ((a >= zeros) != allele) break;
						const int64_t i = side ? a - p : p - 1 - a;
						if (i >= counts[side]) break;
						h = (int)refs[(uint64_t)side * (stride / 2) + (uint64_t)i];
						a += side ? 1 : -1;
					} else
						break;
					if (h >= checked_from && hap_to_sample[h] == s) continue;
					int& slot = last[side * depth + j];
					if (slot != h) {
						slot = h;
						found.push_back(h);
					}
					j++;
				}
			}
		}
}
