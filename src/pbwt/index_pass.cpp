#include "index_pass.h"

#include <algorithm>
#include <climits>

#include "reference_pbwt.h"
#include "target_walk.h"
#include "thread_team.h"
#include "wavelet_matrix.h"

index_pass::index_pass(const pbwt_haplotypes& haplotypes)
	: H(haplotypes), M(), P(nullptr), depth(0), modulo(1), last_slots(nullptr), current(0) {}

void index_pass::use(const haplotype_matrix_view& matrix, const reference_pbwt& index, const pbwt_options& options,
                     std::vector<int>& last_neighbour) {
	M = matrix;
	P = &index;
	depth = options.depth > 0 ? options.depth : 0;
	modulo = options.modulo;
	last_slots = last_neighbour.data();
}

// Target u before target v in the order after site l: the last site where
// they differ puts allele 0 first; alike down to site 0, the start order.
bool index_pass::targetBefore(const pass_record& S, uint32_t u, uint32_t v, uint64_t l) const {
	const uint64_t words = (M.n_site + 63) / 64;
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
	return S.start_rank[M.n_ref_hap + u] < S.start_rank[M.n_ref_hap + v];
}

// Per pass: start ranks (the wavelet matrix holds those of the references by
// number), the marked sites, and room for the walks.
void index_pass::prepare(pass_record& S, int offset, const std::vector<int>& start_order) {
		const uint32_t R = (uint32_t)M.n_ref_hap, T = (uint32_t)M.n_target_hap;
	const uint64_t L = M.n_site, words = (M.n_site + 63) / 64;
		const uint64_t m = (uint64_t)modulo;
	S.start_rank.resize(M.n_hap);
	for (uint64_t k = 0; k < M.n_hap; k++) S.start_rank[(size_t)start_order[k]] = (uint32_t)k;
	S.start_order.assign(start_order.begin(), start_order.end());
	S.number_ranks.resize(R);
	for (uint32_t i = 0; i < R; i++) S.number_ranks[i] = S.start_rank[P->lex.order[i]];
	int bits = 1;
	while (bits < 32 && (1ull << bits) < M.n_hap) bits++;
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

void index_pass::begin(const pbwt_draws& draws) {
	pass_record& S = records[current ^ 1];
	prepare(S, draws.offset, draws.start_order);
	S.prepared = true;
}

void index_pass::walkSample(int sample, const std::vector<bool>& H0, const std::vector<bool>& H1, int only) {
	pass_record& S = records[current ^ 1];
	if (!S.prepared) return;
	const uint64_t words = (M.n_site + 63) / 64, t0 = (uint64_t)H.target_first_hap[(size_t)sample];
	const int ploidy = H.target_ploidy[(size_t)sample];
	const int k0 = only < 0 ? 0 : only, k1 = only < 0 ? ploidy : std::min(only + 1, ploidy);
	for (int k = k0; k < k1; k++) {
		const std::vector<bool>& hap = k ? H1 : H0;
		uint64_t* out = &S.target_bits[(t0 + (uint64_t)k) * words];
		std::fill(out, out + words, 0ull);
		for (uint64_t l = 0; l < M.n_site; l++)
			if (hap[l]) out[l >> 6] |= 1ull << (l & 63);
	}
	if (k0 < k1) walk_targets(*P, S, M.n_target_hap, depth, t0 + (uint64_t)k0, (uint64_t)(k1 - k0));
}

void index_pass::selectSample(int sample) {
	const pass_record& S = records[current];
	if (!S.deferred) return;
	const uint64_t t0 = (uint64_t)H.target_first_hap[(size_t)sample];
	selectTargets(S, t0, t0 + (uint64_t)H.target_ploidy[(size_t)sample]);
}

const uint64_t* index_pass::walkedTargets() const {
	const pass_record& next = records[current ^ 1];
	const uint64_t words = (M.n_site + 63) / 64;
	if (next.prepared && M.n_target_hap && next.target_bits.size() == M.n_target_hap * words &&
	    std::all_of(next.walked.begin(), next.walked.end(), [](char w) { return w != 0; }))
		return next.target_bits.data();
	return nullptr;
}

void index_pass::run(int offset, thread_team& team, bool defer, const std::function<void()>& beside) {
	const uint64_t words = (M.n_site + 63) / 64;
	// The pass begun beside the previous iteration holds when its draws and
	// the target columns its walks read are those of this pass.
	pass_record& S = records[current ^ 1];
	const bool walked = S.prepared && offset == S.offset &&
	                    std::equal(H.order.begin(), H.order.end(), S.start_order.begin()) &&
	                    S.target_bits.size() == M.n_target_hap * words;
	S.prepared = false;
	current ^= 1;
	if (!walked) {
		prepare(S, offset, H.order);
		walkAll(S, team);
	} else if (std::find(S.walked.begin(), S.walked.end(), 0) != S.walked.end())
		walkLeftOut(S, team);
	finish(S, team, defer, beside);
}

void index_pass::walkAll(pass_record& S, thread_team& team) {
	const uint64_t R = M.n_ref_hap, T = M.n_target_hap, L = M.n_site, words = (L + 63) / 64;
	// Targets walk in groups, enough groups to share out.
	const uint64_t group = std::max<uint64_t>(1, std::min<uint64_t>(walk_group, T / (3 * (uint64_t)team.size())));
	const uint64_t n_group = (T + group - 1) / group;
	block_claim claimed_words, claimed_groups;
	team.run([&](int) {
		// The target alleles, a word of 64 sites at a time.
		claimed_words.each(words, [&](uint64_t w) {
			// Only the set bits of the target bytes are visited: most alleles are 0.
			for (uint64_t l = 64 * w; l < std::min(L, 64 * w + 64); l++) {
				const unsigned char* row = M.row(l);
				for (uint64_t q = R >> 3; q <= (M.n_hap - 1) >> 3; q++) {
					for (unsigned byte = row[q]; byte; byte &= byte - 1) {
						const uint64_t h = 8 * q + 7 - (uint64_t)__builtin_ctz(byte);
						if (h >= R && h < M.n_hap) S.target_bits[(h - R) * words + w] |= 1ull << (l & 63);
					}
				}
			}
		});
		team.barrier();
		claimed_groups.each(n_group, [&](uint64_t g) {
			walk_targets(*P, S, T, depth, g * group, std::min<uint64_t>(group, T - g * group));
		});
	});
}

void index_pass::walkLeftOut(pass_record& S, thread_team& team) {
	const uint64_t R = M.n_ref_hap, T = M.n_target_hap, L = M.n_site, words = (L + 63) / 64;
	// Any target the previous iteration left out, from its column.
	on_claimed_blocks(team, T, [&](uint64_t t) {
		if (S.walked[t]) return;
		uint64_t* out = &S.target_bits[t * words];
		std::fill(out, out + words, 0ull);
		for (uint64_t l = 0; l < L; l++)
			if (M.allele(l, R + t)) out[l >> 6] |= 1ull << (l & 63);
		walk_targets(*P, S, T, depth, t, 1);
	});
}

// Marked sites a member orders in turn: from one marked site to the next few
// targets change places, so each starts from the order of the one before.
static constexpr uint64_t mark_chunk = 32;

void index_pass::finish(pass_record& S, thread_team& team, bool defer, const std::function<void()>& beside) {
	const uint32_t R = (uint32_t)M.n_ref_hap, T = (uint32_t)M.n_target_hap;
	const uint64_t n_mark = S.marks.size();
	// Selections in groups of a few targets, enough groups to share out.
	const uint64_t group = std::max<uint64_t>(1, std::min<uint64_t>(4, T / (6 * (uint64_t)team.size())));
	// References are never of a target's sample when the samples are numbered
	// references first: their check is then skipped.
	int max_reference_sample = -1, min_target_sample = INT32_MAX;
	for (uint64_t h = 0; h < R; h++) max_reference_sample = std::max(max_reference_sample, H.hap_to_sample[h]);
	for (uint64_t h = R; h < M.n_hap; h++) min_target_sample = std::min(min_target_sample, H.hap_to_sample[h]);
	S.checked_from = max_reference_sample < min_target_sample ? (int)R : 0;
	S.deferred = defer;
	const uint64_t n_group = (T + group - 1) / group;
	const uint64_t n_chunk = (n_mark + mark_chunk - 1) / mark_chunk;
	block_claim claimed_beside, claimed_chunks, claimed_groups;
	team.run([&](int) {
		// The job beside, to the first member there.
		if (beside) claimed_beside.each(1, [&](uint64_t) { beside(); });
		// Last chunk first: the final order follows it, made by the member
		// that ordered it while the others order the rest.
		claimed_chunks.each(n_chunk, [&](uint64_t claimed) {
			const uint64_t c = n_chunk - 1 - claimed;
			for (uint64_t mk = c * mark_chunk; mk < std::min(n_mark, (c + 1) * mark_chunk); mk++)
				orderTargets(S, mk, mk == c * mark_chunk);
			if (c + 1 == n_chunk) finalOrder(S);
		});
		if (defer) return;
		team.barrier();
		// The selections, a few targets an item.
		claimed_groups.each(n_group, [&](uint64_t g) {
			selectTargets(S, g * group, std::min<uint64_t>(T, g * group + group));
		});
	});
}

// The targets in order at marked site mark (sorted anew at the first of a
// chunk, else from the order of the mark before), and each one's place there.
void index_pass::orderTargets(pass_record& S, uint64_t mk, bool first_of_chunk) const {
	const uint32_t T = (uint32_t)M.n_target_hap;
	const uint64_t n_mark = S.marks.size(), l = S.marks[mk];
	const uint32_t* before = &S.before[mk * T];
	uint32_t* list = &S.list[mk * T];
	auto first = [&](uint32_t u, uint32_t v) {
		if (before[u] != before[v]) return before[u] < before[v];
		return targetBefore(S, u, v, l);
	};
	if (first_of_chunk) {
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
		pass_record::placed& q = S.place[t * n_mark + mk];
		q.before = before[t];
		q.index = i;
		q.up = i ? before[t] - before[list[i - 1]] : UINT32_MAX;
		q.down = i + 1 < T ? before[list[i + 1]] - before[t] : UINT32_MAX;
	}
}

// The order after the last site, from the targets' order at the last marked
// site merged into the references' order of the index.
void index_pass::finalOrder(const pass_record& S) {
	const uint32_t R = (uint32_t)M.n_ref_hap, T = (uint32_t)M.n_target_hap;
	const uint64_t L = M.n_site, mk = S.marks.size() - 1;
	const uint32_t* before = &S.before[mk * T];
	const uint32_t* list = &S.list[mk * T];
	std::vector<int>& order = H.order;
	uint64_t out = 0, b = 0;
	std::vector<std::pair<uint32_t, uint32_t>> group;
	auto put = [&](uint32_t k, uint32_t h) {
		while (b < T && before[list[b]] <= k) order[out++] = (int)(R + list[b++]);
		order[out++] = (int)h;
	};
	for (uint32_t k = 0; k < R;) {
		// Haplotypes identical at every site: consecutive numbers, in start order.
		const uint32_t first = P->last_order[k];
		uint32_t n = 1;
		while (first + n < R && P->lex.lcp[first + n] >= L) n++;
		if (n == 1) {
			put(k++, P->lex.order[first]);
			continue;
		}
		group.clear();
		for (uint32_t j = 0; j < n; j++) {
			const uint32_t h = P->lex.order[first + j];
			group.push_back({S.start_rank[h], h});
		}
		std::sort(group.begin(), group.end());
		for (uint32_t j = 0; j < n; j++) put(k++, group[j].second);
	}
	while (b < T) order[out++] = (int)(R + list[b++]);
}

// The selections of targets t0..t1-1 in site order, side by side (they share
// the rows of each marked site).
void index_pass::selectTargets(const pass_record& S, uint64_t t0, uint64_t t1) {
		const uint32_t R = (uint32_t)M.n_ref_hap, T = (uint32_t)M.n_target_hap;
	const uint64_t words = (M.n_site + 63) / 64, n_mark = S.marks.size(), n_selection = S.selections,
	               stride = S.stride;
		const int checked_from = S.checked_from;
	for (uint64_t mk = 0; mk < n_selection; mk++)
		for (uint64_t t = t0; t < t1; t++) {
			const uint64_t l = S.marks[mk], own = t * n_mark + mk;
			// The rows of the marked site are read only when another target is
			// within reach: most selections meet references only.
			const pass_record::placed& q = S.place[own];
			const uint32_t* before = &S.before[mk * T];
			const uint32_t* list = &S.list[mk * T];
			const int64_t idx = (int64_t)q.index;
			const bool up_targets = q.up <= (uint32_t)depth, down_targets = q.down <= (uint32_t)depth;
			const uint32_t* refs = &S.refs[own * stride];
			const int64_t counts[2] = {S.counts[2 * own], S.counts[2 * own + 1]};
			const int64_t p = (int64_t)q.before;
			H.rank[t] = (int)(p + idx);
			if (depth == 0) continue;
			const int s = H.hap_to_sample[R + t];
			int* last = last_slots + t * 2 * (size_t)depth;
			std::vector<int>& found = H.neighbours[t];
			const bool allele = word_bit(&S.target_bits[t * words], l);
			const int64_t zeros = (int64_t)P->zeros[l];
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
					if (h >= checked_from && H.hap_to_sample[h] == s) continue;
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
