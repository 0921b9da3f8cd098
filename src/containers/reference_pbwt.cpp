#include "reference_pbwt.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <numeric>

#include "haplotype_set.h"
#include "thread_team.h"

void reference_pbwt::build(const haplotype_set& H) {
	n_ref = H.n_ref_hap;
	spacing = std::max<uint64_t>(1, H.pbwt_checkpoint_spacing);
	const uint64_t n_check = H.n_site ? (H.n_site - 1) / spacing + 1 : 0;
	const uint64_t words = (n_ref + 63) / 64;
	orders.assign(n_check, std::vector<uint32_t>());
	ties.assign(n_check, std::vector<uint64_t>());
	std::vector<uint32_t> order(n_ref), out(n_ref);
	std::iota(order.begin(), order.end(), 0u);
	// Before any site all haplotypes are alike.
	std::vector<uint64_t> tie(words, ~0ull), next(words);
	if (n_ref) tie[0] &= ~1ull;
	const uint64_t ref_bytes = (n_ref + 7) / 8;
	std::vector<unsigned char> key(8 * ref_bytes);
	uint32_t start[256];
	int64_t previous[256];
	for (uint64_t l = 0; l < H.n_site;) {
		if (l % spacing == 0) {
			orders[l / spacing] = order;
			ties[l / spacing] = tie;
		}
		const int b = (int)std::min<uint64_t>({8, H.n_site - l, spacing - l % spacing});
		H.makeKeys({l, b, false}, key.data(), 0, ref_bytes);
		std::fill(start, start + 256, 0u);
		for (uint64_t k = 0; k < n_ref; k++) start[key[order[k]]]++;
		uint32_t sum = 0;
		for (int v = 0; v < 256; v++) {
			const uint32_t c = start[v];
			start[v] = sum;
			sum += c;
		}
		// Two haplotypes alike so far stay alike when their keys agree: the
		// new bit is set when no break lies between the previous haplotype of
		// the same key and this one.
		std::fill(previous, previous + 256, (int64_t)-1);
		std::fill(next.begin(), next.end(), 0ull);
		int64_t last_break = 0;
		for (uint64_t k = 0; k < n_ref; k++) {
			const uint32_t h = order[k];
			const int v = key[h];
			if (!((tie[k >> 6] >> (k & 63)) & 1)) last_break = (int64_t)k;
			const bool same = previous[v] >= 0 && last_break <= previous[v];
			previous[v] = (int64_t)k;
			const uint32_t p = start[v]++;
			out[p] = h;
			if (same) next[p >> 6] |= 1ull << (p & 63);
		}
		order.swap(out);
		tie.swap(next);
		l += (uint64_t)b;
	}
}

void haplotype_set::referencePass(int offset, int n_threads) {
	if (!reference_pbwt_ready || !reference_orders || reference_orders->n_ref != n_ref_hap ||
	    reference_orders->spacing != std::max<uint64_t>(1, pbwt_checkpoint_spacing)) {
		if (!reference_orders) reference_orders.reset(new reference_pbwt());
		reference_orders->build(*this);
		reference_pbwt_ready = true;
	}
	const reference_pbwt& P = *reference_orders;
	const uint64_t R = n_ref_hap, T = n_target_hap, C = P.spacing;
	const int depth = pbwt_depth > 0 ? pbwt_depth : 0;

	// Start ranks of the shuffle; the references in start order.
	std::vector<uint32_t> start_rank(n_hap), reference_start_order;
	reference_start_order.reserve(R);
	for (uint64_t k = 0; k < n_hap; k++) {
		start_rank[(size_t)pbwt_order[k]] = (uint32_t)k;
		if ((uint64_t)pbwt_order[k] < R) reference_start_order.push_back((uint32_t)pbwt_order[k]);
	}

	// Steps end at selection sites, after 8 sites and at checkpoints. Marked
	// steps (a selection, or the last step) keep their orders.
	struct step {
		uint64_t first;
		int b;
		bool selection;
		int64_t mark;
	};
	std::vector<step> steps;
	std::vector<uint64_t> span_first_step;
	const uint64_t m = (uint64_t)pbwt_modulo;
	int64_t n_mark = 0;
	for (uint64_t l = 0; l < n_site;) {
		const uint64_t selection = l + (m - (offset + l) % m) % m;
		const uint64_t stop = std::min(selection, n_site - 1);
		for (uint64_t s = l; s <= stop;) {
			if (s % C == 0) span_first_step.push_back(steps.size());
			const int b = (int)std::min<uint64_t>({8, stop + 1 - s, C - s % C});
			const bool sel = stop == selection && s + (uint64_t)b > stop;
			const bool marked = sel || s + (uint64_t)b == n_site;
			steps.push_back({s, b, sel, marked ? n_mark++ : -1});
			s += (uint64_t)b;
		}
		l = stop + 1;
	}
	const uint64_t n_span = span_first_step.size();
	span_first_step.push_back(steps.size());

	// The targets alone, site by site: their order at every marked step.
	std::vector<uint32_t> target_order(T), target_rank((size_t)(n_mark * (int64_t)T)), zeros_buffer(T);
	{
		uint64_t i = 0;
		for (uint64_t k = 0; k < n_hap; k++)
			if ((uint64_t)pbwt_order[k] >= R) target_order[i++] = (uint32_t)(pbwt_order[k] - (int)R);
		for (const step& s : steps) {
			for (uint64_t l = s.first; l < s.first + (uint64_t)s.b; l++) {
				uint64_t z = 0, o = 0;
				for (uint64_t i2 = 0; i2 < T; i2++) {
					const uint32_t t = target_order[i2];
					if (getAllele(l, R + t)) zeros_buffer[o++] = t;
					else target_order[z++] = t;
				}
				std::copy(zeros_buffer.begin(), zeros_buffer.begin() + (std::ptrdiff_t)o, target_order.begin() + (std::ptrdiff_t)z);
			}
			if (s.mark >= 0)
				for (uint64_t i2 = 0; i2 < T; i2++) target_rank[(size_t)s.mark * T + target_order[i2]] = (uint32_t)i2;
		}
	}

	// Refs before each target in the merged order, before site 0.
	std::vector<uint32_t> before(T);
	{
		uint32_t refs = 0;
		for (uint64_t k = 0; k < n_hap; k++) {
			const uint64_t h = (uint64_t)pbwt_order[k];
			if (h < R) refs++;
			else before[h - R] = refs;
		}
	}

	thread_team& team_ = teamOf(n_threads);
	const uint64_t n = (uint64_t)team_.size();
	const uint64_t ref_bytes = (R + 7) / 8;
	// Per span of a wave: old positions and key starts of every step, orders
	// of the marked steps.
	// Per span of a wave, for every step: the first position of each key
	// after it, and its runs (consecutive positions of one key, moved whole)
	// by key, then by position; the orders of the marked steps.
	struct run {
		uint32_t start, length, dest;
	};
	struct span_store {
		std::vector<uint32_t> starts, run_offsets, orders;
		std::vector<run> runs, step_runs;
		std::vector<unsigned char> key, run_key;
		std::vector<uint64_t> pairs;
		std::vector<uint32_t> group, fill;
		std::vector<uint32_t> buffer[2];
	};
	// A wave holds a few spans per member, claimed as members come free:
	// a member held up elsewhere on a shared machine delays less.
	const uint64_t wave = std::min<uint64_t>(n_span, 2 * n);
	std::vector<span_store> store(wave);
	std::vector<std::atomic<uint64_t>> claimed((n_span + wave - 1) / wave);
	for (std::atomic<uint64_t>& c : claimed) c = 0;
	std::vector<std::vector<uint32_t>> mark_before((size_t)n_mark), mark_list((size_t)n_mark),
	    mark_index((size_t)n_mark);
	std::vector<int64_t> mark_step((size_t)n_mark), mark_slot((size_t)n_mark);
	std::vector<uint64_t> mark_in_span((size_t)n_mark), mark_zeros((size_t)n_mark);
	for (size_t i = 0; i < steps.size(); i++)
		if (steps[i].mark >= 0) mark_step[(size_t)steps[i].mark] = (int64_t)i;

	for (std::vector<uint32_t>& mb : mark_before) mb.resize(T);

	team_.run([&](int member) {
		for (uint64_t w0 = 0; w0 < n_span; w0 += wave) {
			const uint64_t w1 = std::min(n_span, w0 + wave);
			// A: the reference order through each span of the wave.
			for (uint64_t sp = w0 + claimed[w0 / wave]++; sp < w1; sp = w0 + claimed[w0 / wave]++) {
				span_store& S = store[sp - w0];
				const uint64_t s0 = span_first_step[sp], s1 = span_first_step[sp + 1];
				uint64_t marks = 0;
				for (uint64_t i = s0; i < s1; i++) marks += steps[i].mark >= 0;
				S.starts.resize((s1 - s0) * 257);
				S.run_offsets.assign((s1 - s0) * 257, 0);
				S.runs.clear();
				S.orders.resize(marks * R);
				S.key.resize(8 * ref_bytes);
				const uint64_t c = steps[s0].first / C;
				S.buffer[0] = P.orders[c];
				S.buffer[1].resize(R);
				uint32_t* cur = S.buffer[0].data();
				// Haplotypes alike so far take their start order: few of them are
				// sorted, many are dealt to their groups in start order.
				uint64_t n_tied = 0;
				for (uint64_t k = 0; k < R;) {
					const uint64_t e = P.nextBreak(c, k + 1);
					if (e - k > 1) n_tied += e - k;
					k = e;
				}
				if (n_tied > R / 16) {
					S.group.assign(R, UINT32_MAX);
					S.fill.resize(R);
					for (uint64_t k = 0; k < R;) {
						const uint64_t e = P.nextBreak(c, k + 1);
						if (e - k > 1) {
							for (uint64_t i = k; i < e; i++) S.group[cur[i]] = (uint32_t)k;
							S.fill[k] = (uint32_t)k;
						}
						k = e;
					}
					for (uint32_t h : reference_start_order)
						if (S.group[h] != UINT32_MAX) cur[S.fill[S.group[h]]++] = h;
				} else
					for (uint64_t k = 0; k < R;) {
						const uint64_t e = P.nextBreak(c, k + 1);
						if (e - k > 1) {
							// Sorted as (start rank, haplotype) pairs: no lookup per comparison.
							S.pairs.resize(e - k);
							for (uint64_t i = k; i < e; i++) S.pairs[i - k] = (uint64_t)start_rank[cur[i]] << 32 | cur[i];
							std::sort(S.pairs.begin(), S.pairs.end());
							for (uint64_t i = k; i < e; i++) cur[i] = (uint32_t)S.pairs[i - k];
						}
						k = e;
					}
				uint64_t mark = 0;
				for (uint64_t i = s0; i < s1; i++) {
					const step& st = steps[i];
					makeKeys({st.first, st.b, false}, S.key.data(), 0, ref_bytes);
					const unsigned char* key = S.key.data();
					uint32_t* starts = &S.starts[(i - s0) * 257];
					uint32_t* offsets = &S.run_offsets[(i - s0) * 257];
					// Runs of one key; four keys read before any test (runs are long
					// after the first sites).
					const uint32_t n_ref = (uint32_t)R;
					S.step_runs.resize(R);
					S.run_key.resize(R);
					run* runs = S.step_runs.data();
					unsigned char* run_key = S.run_key.data();
					uint32_t count[256];
					std::fill(count, count + 256, 0u);
					uint32_t n_run = 0;
					int previous = key[cur[0]];
					runs[0] = {0, 0, 0};
					run_key[0] = (unsigned char)previous;
					auto open_run = [&](uint32_t k, int v) {
						runs[n_run].length = k - runs[n_run].start;
						count[previous] += runs[n_run].length;
						offsets[previous]++;
						runs[++n_run] = {k, 0, 0};
						run_key[n_run] = (unsigned char)v;
						previous = v;
					};
					uint32_t k = 1;
					for (; k + 4 <= n_ref; k += 4) {
						const int d0 = key[cur[k]], d1 = key[cur[k + 1]], d2 = key[cur[k + 2]], d3 = key[cur[k + 3]];
						if (((d0 ^ previous) | (d1 ^ previous) | (d2 ^ previous) | (d3 ^ previous)) == 0) continue;
						const int d[4] = {d0, d1, d2, d3};
						for (uint32_t j = 0; j < 4; j++)
							if (d[j] != previous) open_run(k + j, d[j]);
					}
					for (; k < n_ref; k++)
						if (key[cur[k]] != previous) open_run(k, key[cur[k]]);
					runs[n_run].length = n_ref - runs[n_run].start;
					count[previous] += runs[n_run].length;
					offsets[previous]++;
					n_run++;
					uint32_t sum = 0, run_sum = (uint32_t)S.runs.size();
					for (int v = 0; v < 256; v++) {
						starts[v] = sum;
						sum += count[v];
						count[v] = starts[v];
						const uint32_t r = offsets[v];
						offsets[v] = run_sum;
						run_sum += r;
					}
					starts[256] = sum;
					offsets[256] = run_sum;
					S.runs.resize(run_sum);
					uint32_t* dst = st.mark >= 0 ? &S.orders[mark * R]
					                             : cur == S.buffer[0].data() ? S.buffer[1].data() : S.buffer[0].data();
					uint32_t next_run[256];
					std::copy(offsets, offsets + 256, next_run);
					for (uint32_t r = 0; r < n_run; r++) {
						run& x = runs[r];
						const int v = run_key[r];
						x.dest = count[v];
						count[v] += x.length;
						std::memcpy(dst + x.dest, cur + x.start, x.length * sizeof(uint32_t));
						S.runs[next_run[v]++] = x;
					}
					if (st.mark >= 0) {
						mark_slot[(size_t)st.mark] = (int64_t)(sp - w0);
						mark_in_span[(size_t)st.mark] = mark;
						mark_zeros[(size_t)st.mark] = starts[1u << (st.b - 1)];
						mark++;
					}
					cur = dst;
				}
			}
			team_.barrier();
			// B: refs before each target, step after step.
			const uint64_t s_first = span_first_step[w0], s_last = span_first_step[w1];
			for (uint64_t t = (uint64_t)member; t < T; t += n) {
				uint32_t p = before[t];
				uint64_t sp = w0;
				for (uint64_t i = s_first; i < s_last; i++) {
					while (span_first_step[sp + 1] <= i) sp++;
					const span_store& S = store[sp - w0];
					const step& st = steps[i];
					int K = 0;
					for (int j = 0; j < st.b; j++) K |= (int)getAllele(st.first + (uint64_t)j, R + t) << j;
					const uint64_t local = i - span_first_step[sp];
					const uint32_t* starts = &S.starts[local * 257];
					const uint32_t* offsets = &S.run_offsets[local * 257];
					// The last run of key K starting before p holds the refs of
					// key K before the target.
					const run* lo = &S.runs[offsets[K]];
					const run* hi = &S.runs[offsets[K + 1]];
					const run* r = std::upper_bound(lo, hi, p, [](uint32_t x, const run& y) { return x <= y.start; });
					if (r == lo)
						p = starts[K];
					else {
						--r;
						p = r->dest + std::min(r->length, p - r->start);
					}
					if (st.mark >= 0) {
						mark_before[(size_t)st.mark][t] = p;
					}
				}
				before[t] = p;
			}
			team_.barrier();
			// Targets of each marked step in merged order.
			std::vector<int64_t> marks;
			for (uint64_t i = s_first; i < s_last; i++)
				if (steps[i].mark >= 0) marks.push_back(steps[i].mark);
			for (size_t q = (size_t)member; q < marks.size(); q += n) {
				const size_t mk = (size_t)marks[q];
				std::vector<uint32_t>& list = mark_list[mk];
				std::vector<uint32_t>& index = mark_index[mk];
				const std::vector<uint32_t>& mb = mark_before[mk];
				list.resize(T);
				index.resize(T);
				for (uint64_t t = 0; t < T; t++) list[target_rank[mk * T + t]] = (uint32_t)t;
				std::stable_sort(list.begin(), list.end(), [&](uint32_t a, uint32_t b) { return mb[a] < mb[b]; });
				for (uint64_t i = 0; i < T; i++) index[list[i]] = (uint32_t)i;
			}
			team_.barrier();
			// C: selections, each target through its sites in order.
			for (uint64_t t = (uint64_t)member; t < T; t += n) {
				const int s = hap_to_sample[R + t];
				int* last = depth ? &pbwt_last_neighbour[t * 2 * (size_t)depth] : nullptr;
				std::vector<int>& found = pbwt_neighbours[t];
				for (int64_t mk : marks) {
					const step& st = steps[(size_t)mark_step[(size_t)mk]];
					if (!st.selection) continue;
					const uint64_t l = st.first + (uint64_t)st.b - 1;
					const std::vector<uint32_t>& mb = mark_before[(size_t)mk];
					const std::vector<uint32_t>& list = mark_list[(size_t)mk];
					const int64_t idx = (int64_t)mark_index[(size_t)mk][t];
					const uint32_t* ord = &store[(size_t)mark_slot[(size_t)mk]].orders[mark_in_span[(size_t)mk] * R];
					pbwt_rank[t] = (int)(mb[t] + (uint32_t)idx);
					const bool allele = getAllele(l, R + t);
					const int64_t zeros = (int64_t)mark_zeros[(size_t)mk];
					for (int side = 0; side < 2; side++) {
						int64_t a = side ? (int64_t)mb[t] : (int64_t)mb[t] - 1;
						int64_t b = side ? idx + 1 : idx - 1;
						int j = 0;
						while (j < depth) {
							int h;
							if (!side) {
								if (b >= 0 && (int64_t)mb[list[(size_t)b]] > a) {
									h = (int)(R + list[(size_t)b--]);
									if (getAllele(l, (uint64_t)h) != allele) break;
								} else if (a >= 0) {
									// The references of allele 0 at l come first.
									if ((a >= zeros) != allele) break;
									h = (int)ord[a--];
								} else
									break;
							} else {
								if (b < (int64_t)T && (int64_t)mb[list[(size_t)b]] <= a) {
									h = (int)(R + list[(size_t)b++]);
									if (getAllele(l, (uint64_t)h) != allele) break;
								} else if (a < (int64_t)R) {
									if ((a >= zeros) != allele) break;
									h = (int)ord[a++];
								} else
									break;
							}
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
			// The final order, at the last step.
			if (member == 0 && w1 == n_span) {
				const size_t mk = (size_t)steps.back().mark;
				const std::vector<uint32_t>& mb = mark_before[mk];
				const std::vector<uint32_t>& list = mark_list[mk];
				const uint32_t* ord = &store[(size_t)mark_slot[mk]].orders[mark_in_span[mk] * R];
				uint64_t b = 0, k = 0;
				for (uint64_t a = 0; a < R; a++) {
					while (b < T && mb[list[b]] <= a) pbwt_order[k++] = (int)(R + list[b++]);
					pbwt_order[k++] = (int)ord[a];
				}
				while (b < T) pbwt_order[k++] = (int)(R + list[b++]);
			}
			team_.barrier();
		}
	});
}
