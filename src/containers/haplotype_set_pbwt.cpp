#include <algorithm>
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

// References alike so far: a range of numbers, standing together.
struct number_range {
	uint32_t s, e;
	uint32_t size() const { return e - s; }
};

struct target_walk {
	const reference_pbwt& P;
	// Inside the group of references identical to the target so far (tied),
	// or between groups with p references before it.
	bool tied;
	uint32_t s, e, q0;  // tied: the group and its first position
	uint32_t p;
	// The groups right above and right below it, closest first, covering U
	// and D positions.
	std::vector<number_range> up, down;
	uint32_t U, D;

	explicit target_walk(const reference_pbwt& index) : P(index), tied(true), s(0), e(0), q0(0), p(0), U(0), D(0) {}

	void start() {
		tied = true;
		s = 0;
		e = (uint32_t)P.n_ref;
		q0 = p = U = D = 0;
		up.clear();
		down.clear();
	}
	uint32_t upAnchor() const { return tied ? q0 : p; }
	uint32_t downAnchor() const { return tied ? q0 + (e - s) : p; }

	// Each group keeps its members of allele a at site l (zeros come first
	// in a group); groups left empty leave the list, which stays contiguous.
	void filter(std::vector<number_range>& list, uint32_t& covered, uint64_t l, uint32_t anchor, bool a, bool above) {
		if (above) {
			const uint64_t j = P.runAt(l, anchor - 1);
			if (P.run_start[j] <= anchor - covered) {
				if (P.runAllele(l, j) != a) {
					list.clear();
					covered = 0;
				}
				return;
			}
		} else {
			const uint64_t j = P.runAt(l, anchor);
			const uint32_t end = j + 1 < P.column_begin[l + 1] ? P.run_start[j + 1] : (uint32_t)P.n_ref;
			if (end >= anchor + covered) {
				if (P.runAllele(l, j) != a) {
					list.clear();
					covered = 0;
				}
				return;
			}
		}
		uint32_t x = anchor, w = 0, kept = 0;
		for (size_t i = 0; i < list.size(); i++) {
			number_range g = list[i];
			const uint32_t n = g.size();
			const uint32_t from = above ? x - n : x;
			const uint32_t n0 = P.zerosOfBlock(l, from, n);
			if (a)
				g.s += n0;
			else
				g.e = g.s + n0;
			if (g.s < g.e) {
				list[w++] = g;
				kept += g.size();
			}
			x = above ? x - n : x + n;
		}
		list.resize(w);
		covered = kept;
	}

	void advance(uint64_t l, bool a) {
		if (U) filter(up, U, l, upAnchor(), a, true);
		if (D) filter(down, D, l, downAnchor(), a, false);
		if (tied) {
			const uint32_t n = e - s, n0 = P.zerosOfBlock(l, q0, n), ones = P.onesBefore(l, q0);
			if (a) {
				s += n0;
				q0 = P.zeros[l] + ones;
			} else {
				e = s + n0;
				q0 -= ones;
			}
			if (s == e) {
				tied = false;
				p = q0;
			}
		} else {
			const uint32_t ones = P.onesBefore(l, p);
			p = a ? P.zeros[l] + ones : p - ones;
		}
	}

	// After site l: the references above and below the target, closest
	// first, at most depth each, stopping at the other allele's block;
	// returns its count of references before it.
	uint32_t references(uint64_t l, bool a, uint32_t rank, int depth, const wavelet_matrix& W,
	                    const uint32_t* hap_of_rank, uint32_t* above, int& n_above, uint32_t* below, int& n_below) {
		uint32_t r = 0, n = 0;
		if (tied) {
			n = e - s;
			r = W.countLess(s, e, rank);
		}
		const uint32_t before = tied ? q0 + r : p;
		const uint32_t zeros = P.zeros[l], R = (uint32_t)P.n_ref;
		n_above = 0;
		for (uint32_t j = r; j > 0 && n_above < depth; j--) above[n_above++] = hap_of_rank[W.kthSmallest(s, e, j - 1)];
		const uint32_t top = a ? zeros : 0, up_anchor = upAnchor();
		while ((int)U < depth - n_above && up_anchor - U > top) {
			const uint32_t number = P.locate((int64_t)l, up_anchor - U - 1);
			const std::pair<uint32_t, uint32_t> g = P.lex.range(number, (uint32_t)l);
			up.push_back({g.first, g.second});
			U += g.second - g.first;
		}
		for (size_t i = 0; i < up.size() && n_above < depth; i++) {
			const number_range& g = up[i];
			if (g.size() == 1)
				above[n_above++] = P.lex.order[g.s];
			else
				for (uint32_t j = g.size(); j > 0 && n_above < depth; j--)
					above[n_above++] = hap_of_rank[W.kthSmallest(g.s, g.e, j - 1)];
		}
		n_below = 0;
		for (uint32_t j = r; j < n && n_below < depth; j++) below[n_below++] = hap_of_rank[W.kthSmallest(s, e, j)];
		const uint32_t bottom = a ? R : zeros, down_anchor = downAnchor();
		while ((int)D < depth - n_below && down_anchor + D < bottom) {
			const uint32_t number = P.locate((int64_t)l, down_anchor + D);
			const std::pair<uint32_t, uint32_t> g = P.lex.range(number, (uint32_t)l);
			down.push_back({g.first, g.second});
			D += g.second - g.first;
		}
		for (size_t i = 0; i < down.size() && n_below < depth; i++) {
			const number_range& g = down[i];
			if (g.size() == 1)
				below[n_below++] = P.lex.order[g.s];
			else
				for (uint32_t j = 0; j < g.size() && n_below < depth; j++)
					below[n_below++] = hap_of_rank[W.kthSmallest(g.s, g.e, j)];
		}
		return before;
	}
};

inline bool word_bit(const uint64_t* words, uint64_t l) { return (words[l >> 6] >> (l & 63)) & 1; }

}  // namespace

// Target u before target v in the order after site l: the last site where
// they differ puts allele 0 first; alike down to site 0, the start order.
bool haplotype_set::targetBefore(uint32_t u, uint32_t v, uint64_t l) const {
	const uint64_t words = (n_site + 63) / 64;
	const uint64_t* a = &pass_target_bits[u * words];
	const uint64_t* b = &pass_target_bits[v * words];
	for (int64_t w = (int64_t)(l >> 6); w >= 0; w--) {
		uint64_t x = a[w] ^ b[w];
		if ((uint64_t)w == (l >> 6) && (l & 63) != 63) x &= (2ull << (l & 63)) - 1;
		if (x) {
			const int bit = 63 - __builtin_clzll(x);
			return ((a[w] >> bit) & 1) == 0;
		}
	}
	return pass_start_rank[n_ref_hap + u] < pass_start_rank[n_ref_hap + v];
}

void haplotype_set::referencePass(int offset, thread_team& team) {
	const reference_pbwt& P = *reference_index;
	const uint32_t R = (uint32_t)n_ref_hap, T = (uint32_t)n_target_hap;
	const uint64_t L = n_site, words = (n_site + 63) / 64;
	const int depth = pbwt_depth > 0 ? pbwt_depth : 0;
	const uint64_t m = (uint64_t)pbwt_modulo;

	// Start ranks; the wavelet matrix holds them by number.
	pass_start_rank.resize(n_hap);
	for (uint64_t k = 0; k < n_hap; k++) pass_start_rank[(size_t)pbwt_order[k]] = (uint32_t)k;
	pass_start_order.assign(pbwt_order.begin(), pbwt_order.end());
	pass_number_ranks.resize(R);
	for (uint32_t i = 0; i < R; i++) pass_number_ranks[i] = pass_start_rank[P.lex.order[i]];
	int bits = 1;
	while (bits < 32 && (1ull << bits) < n_hap) bits++;
	if (!start_ranks) start_ranks.reset(new wavelet_matrix());
	wavelet_matrix& W = *start_ranks;

	// Marked sites: the selection sites, and the last site for the final order.
	pass_marks.clear();
	for (uint64_t l = (m - (uint64_t)offset % m) % m; l < L; l += m) pass_marks.push_back(l);
	const bool last_is_selection = !pass_marks.empty() && pass_marks.back() == L - 1;
	const uint64_t n_selection = pass_marks.size();
	if (!last_is_selection) pass_marks.push_back(L - 1);
	const uint64_t n_mark = pass_marks.size();
	const uint64_t stride = 2 * (uint64_t)std::max(depth, 1);
	pass_target_bits.assign(T * words, 0);
	pass_before.resize(n_mark * T);
	pass_refs.resize(n_mark * T * stride);
	pass_counts.resize(n_mark * T * 2);
	pass_list.resize(n_mark * T);
	pass_index.resize(n_mark * T);

	const uint64_t row_bytes = row_bits >> 3;
	std::atomic<uint64_t> claim[4];
	for (std::atomic<uint64_t>& c : claim) c = 0;
	const uint32_t* ranks = pass_start_order.data();
	team.run([&](int) {
		// The target alleles, a word of 64 sites at a time; one item builds the matrix.
		for (uint64_t w = claim[0]++; w <= words; w = claim[0]++) {
			if (w == words) {
				W.build(pass_number_ranks.data(), R, bits);
				continue;
			}
			for (uint64_t l = 64 * w; l < std::min(L, 64 * w + 64); l++) {
				const unsigned char* row = &hap_matrix[l * row_bytes];
				for (uint32_t t = 0; t < T; t++) {
					const uint64_t h = R + t;
					if ((row[h >> 3] >> (7 - (h & 7))) & 1) pass_target_bits[t * words + w] |= 1ull << (l & 63);
				}
			}
		}
		team.barrier();
		// Each target through all sites.
		target_walk walk(P);
		for (uint64_t t = claim[1]++; t < T; t = claim[1]++) {
			const uint64_t* tb = &pass_target_bits[t * words];
			const uint32_t rank = pass_start_rank[R + t];
			walk.start();
			uint64_t mk = 0;
			for (uint64_t l = 0; l < L; l++) {
				const bool a = word_bit(tb, l);
				walk.advance(l, a);
				if (l != pass_marks[mk]) continue;
				const uint64_t at = mk * T + t;
				int n_above = 0, n_below = 0;
				uint32_t* refs = &pass_refs[at * stride];
				pass_before[at] = walk.references(l, a, rank, depth, W, ranks, refs, n_above, refs + stride / 2, n_below);
				pass_counts[2 * at] = (unsigned char)n_above;
				pass_counts[2 * at + 1] = (unsigned char)n_below;
				if (++mk == n_mark) break;
			}
		}
		team.barrier();
		// The targets in order at each marked site.
		for (uint64_t mk = claim[2]++; mk < n_mark; mk = claim[2]++) {
			const uint64_t l = pass_marks[mk];
			const uint32_t* before = &pass_before[mk * T];
			uint32_t* list = &pass_list[mk * T];
			for (uint32_t t = 0; t < T; t++) list[t] = t;
			std::sort(list, list + T, [&](uint32_t u, uint32_t v) {
				if (before[u] != before[v]) return before[u] < before[v];
				return targetBefore(u, v, l);
			});
			for (uint32_t i = 0; i < T; i++) pass_index[mk * T + list[i]] = i;
		}
		team.barrier();
		// The selections of each target in site order; one item writes the final order.
		for (uint64_t t = claim[3]++; t <= T; t = claim[3]++) {
			if (t == T) {
				const uint64_t mk = n_mark - 1;
				const uint32_t* before = &pass_before[mk * T];
				const uint32_t* list = &pass_list[mk * T];
				uint64_t out = 0, b = 0;
				for (uint32_t k = 0; k < R;) {
					const uint32_t number = P.last_order[k];
					const std::pair<uint32_t, uint32_t> g = P.lex.range(number, (uint32_t)(L - 1));
					const uint32_t n = g.second - g.first;
					for (uint32_t j = 0; j < n; j++) {
						while (b < T && before[list[b]] <= k + j) pbwt_order[out++] = (int)(R + list[b++]);
						pbwt_order[out++] = (int)(n == 1 ? P.lex.order[number] : ranks[W.kthSmallest(g.first, g.second, j)]);
					}
					k += n;
				}
				while (b < T) pbwt_order[out++] = (int)(R + list[b++]);
				continue;
			}
			const int s = hap_to_sample[R + t];
			int* last = depth ? &pbwt_last_neighbour[t * 2 * (size_t)depth] : nullptr;
			std::vector<int>& found = pbwt_neighbours[t];
			for (uint64_t mk = 0; mk < n_selection; mk++) {
				const uint64_t l = pass_marks[mk], at = mk * T + t;
				const uint32_t* before = &pass_before[mk * T];
				const uint32_t* list = &pass_list[mk * T];
				const int64_t idx = (int64_t)pass_index[at];
				const uint32_t* refs = &pass_refs[at * stride];
				const int64_t counts[2] = {pass_counts[2 * at], pass_counts[2 * at + 1]};
				const int64_t p = (int64_t)before[t];
				pbwt_rank[t] = (int)(p + idx);
				if (depth == 0) continue;
				const bool allele = word_bit(&pass_target_bits[t * words], l);
				const int64_t zeros = (int64_t)P.zeros[l];
				for (int side = 0; side < 2; side++) {
					// a: next reference position, b: next target in the list.
					int64_t a = side ? p : p - 1;
					int64_t b = side ? idx + 1 : idx - 1;
					int j = 0;
					while (j < depth) {
						int h;
						if (!side && b >= 0 && (int64_t)before[list[b]] > a) {
							const uint32_t u = list[b--];
							if (word_bit(&pass_target_bits[u * words], l) != allele) break;
							h = (int)(R + u);
						} else if (side && b < (int64_t)T && (int64_t)before[list[b]] <= a) {
							const uint32_t u = list[b++];
							if (word_bit(&pass_target_bits[u * words], l) != allele) break;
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
						if (hap_to_sample[h] == s) continue;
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
	});
}
