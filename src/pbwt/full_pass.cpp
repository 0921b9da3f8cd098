#include "full_pass.h"

#include <algorithm>
#include <cstring>

#include "stage_sequence.h"
#include "site_keys.h"
#include "thread_team.h"

full_pass::full_pass() : M(nullptr), H(nullptr), depth(0), last_slots(nullptr), n_chunk(1), step_zeros(0) {}

full_pass::~full_pass() {}

// Sites up to the next selection site (or the last site) in one stretch;
// stable partitions by the alleles of sites s, s+1, ..., s+b-1 in turn are
// one stable counting sort on the b-bit key whose top bit is site s+b-1.
void full_pass::planSteps(int offset, int modulo) {
	steps.clear();
	const uint64_t m = (uint64_t)modulo, n_site = M->n_site;
	for (uint64_t l = 0; l < n_site;) {
		const uint64_t selection = l + (m - (offset + l) % m) % m;
		const uint64_t stop = std::min(selection, n_site - 1);
		for (uint64_t s = l; s <= stop; s += 8) {
			const int b = (int)std::min<uint64_t>(8, stop + 1 - s);
			steps.push_back({s, b, stop == selection && s + (uint64_t)b > stop});
		}
		l = stop + 1;
	}
}

// One chunk per member: every claim of an item is an atomic operation on a
// line all members share.
void full_pass::sizeBuffers(int members) {
	const uint64_t n_hap = M->n_hap;
	n_chunk = (int)std::max<uint64_t>(1, std::min<uint64_t>((uint64_t)members, n_hap));
	ones.resize(n_hap);
	keys[0].resize(8 * M->row_bytes);
	keys[1].resize(8 * M->row_bytes);
	key_counts.assign(256 * (size_t)n_chunk, 0);
	keys_met.assign(4 * (size_t)n_chunk, 0);
	for (int i = 0; i < 2; i++) {
		key_runs[i].resize(n_hap + (size_t)n_chunk + 1);
		key_run_count[i].assign((size_t)n_chunk, 0);
	}
	chunk_targets.resize((size_t)n_chunk);
}

void full_pass::run(const haplotype_matrix_view& matrix, const pbwt_haplotypes& haplotypes, int offset, int depth_,
                    int modulo, thread_team& team, std::vector<int>& last_neighbour) {
	M = &matrix;
	H = &haplotypes;
	depth = depth_;
	last_slots = last_neighbour.data();
	planSteps(offset, modulo);
	const int n = team.size();
	sizeBuffers(n);
	const int C = n_chunk;
	const uint64_t row_bytes = M->row_bytes, n_target_hap = M->n_target_hap;
	// One item of each kind per member.
	const int key_items = (int)std::min<uint64_t>((uint64_t)n, row_bytes);
	const int target_items = (int)std::min<uint64_t>((uint64_t)n, n_target_hap);
	std::vector<int>& order = H->order;
	int* buffers[2] = {order.data(), ones.data()};
	const size_t n_step = steps.size();
	if (!stages) stages.reset(new stage_sequence());
	stages->reset(2 * n_step + 2);

	auto keys_item = [&](size_t s, int item) {
		const uint64_t from = row_bytes * (uint64_t)item / (uint64_t)key_items;
		const uint64_t to = row_bytes * (uint64_t)(item + 1) / (uint64_t)key_items;
		make_site_keys(*M, steps[s].first, steps[s].b, keys[s & 1].data(), from, to);
	};
	// The selection after step s, when it ends at a selection site;
	// step_zeros still holds that step's value.
	auto targets_item = [&](size_t s, int item) {
		if (!steps[s].selection || depth == 0) return;
		const uint64_t t0 = n_target_hap * (uint64_t)item / (uint64_t)target_items;
		const uint64_t t1 = n_target_hap * (uint64_t)(item + 1) / (uint64_t)target_items;
		selectNeighbours(buffers[(s + 1) & 1], step_zeros, t0, t1);
	};
	const auto nothing = [] {};
	// Stage 0: keys of step 0. Then per step i: stage 2i + 1, the runs and
	// counts of step i beside the selection of step i-1, closed by the slots;
	// stage 2i + 2, the moves of step i beside the keys of step i+1. Last
	// stage: the selection of the last step.
	team.run([&](int) {
		stages->run(0, n_step ? key_items : 0, [&](int item) { keys_item(0, item); }, nothing);
		for (size_t i = 0; i < n_step; i++) {
			const int n_key = 1 << steps[i].b;
			const int followed = i ? target_items : 0;
			stages->run(2 * i + 1, C + followed,
			           [&](int item) {
				           if (item < C)
					           findRuns(keys[i & 1].data(), buffers[i & 1], item, n_key, (int)(i & 1));
				           else
					           targets_item(i - 1, item - C);
			           },
			           [&] { slotKeys(n_key); });
			const int next_keys = i + 1 < n_step ? key_items : 0;
			stages->run(2 * i + 2, C + next_keys,
			           [&](int item) {
				           if (item < C)
					           moveRuns(buffers[i & 1], buffers[(i + 1) & 1], item, (int)(i & 1), steps[i].selection);
				           else
					           keys_item(i + 1, item - C);
			           },
			           nothing);
		}
		stages->run(2 * n_step + 1, n_step ? target_items : 0, [&](int item) { targets_item(n_step - 1, item); },
		           nothing);
	});
	if (n_step % 2) order.swap(ones);
}

int full_pass::chunkBegin(int c) const { return (int)(M->n_hap * (uint64_t)c / (uint64_t)n_chunk); }

void full_pass::findRuns(const unsigned char* key, const int* order, int c, int n_key, int buffer) {
	const int k0 = chunkBegin(c), k1 = chunkBegin(c + 1);
	run_of_keys* runs = &key_runs[buffer][(size_t)(k0 + c)];
	std::vector<int>& targets = chunk_targets[(size_t)c];
	targets.clear();
	const int first_target = (int)M->n_ref_hap;
	int n_run = 0;
	if (k0 < k1) {
		int previous = key[order[k0]];
		runs[n_run++] = {k0, previous, 0};
		// Four keys read before any test: the reads are independent, the tests
		// rarely true (runs of hundreds, few targets).
		int k = k0;
		for (; k + 4 <= k1; k += 4) {
			const int h0 = order[k], h1 = order[k + 1], h2 = order[k + 2], h3 = order[k + 3];
			const int d0 = key[h0], d1 = key[h1], d2 = key[h2], d3 = key[h3];
			if (((d0 ^ previous) | (d1 ^ previous) | (d2 ^ previous) | (d3 ^ previous)) != 0 ||
			    std::max(std::max(h0, h1), std::max(h2, h3)) >= first_target) {
				const int h[4] = {h0, h1, h2, h3}, d[4] = {d0, d1, d2, d3};
				for (int j = 0; j < 4; j++) {
					if (d[j] != previous) {
						runs[n_run++] = {k + j, d[j], 0};
						previous = d[j];
					}
					if (h[j] >= first_target) targets.push_back(k + j);
				}
			}
		}
		for (; k < k1; k++) {
			const int h = order[k];
			const int d = key[h];
			if (d != previous) {
				runs[n_run++] = {k, d, 0};
				previous = d;
			}
			if (h >= first_target) targets.push_back(k);
		}
	}
	runs[n_run].start = k1;
	key_run_count[buffer][(size_t)c] = n_run;
	uint32_t* counts = &key_counts[256 * (size_t)c];
	uint64_t* used = &keys_met[4 * (size_t)c];
	std::fill(counts, counts + n_key, 0u);
	std::fill(used, used + 4, 0ull);
	for (int r = 0; r < n_run; r++) {
		counts[runs[r].key] += (uint32_t)(runs[r + 1].start - runs[r].start);
		used[runs[r].key >> 6] |= 1ull << (runs[r].key & 63);
	}
}

// The stable sort cut into chunks: the slot of a key in chunk c starts after
// all smaller keys and after that key in chunks 0 .. c-1, so the result is
// the sort in one piece. Only the keys met are visited.
void full_pass::slotKeys(int n_key) {
	uint64_t used[4] = {0, 0, 0, 0};
	for (int c = 0; c < n_chunk; c++)
		for (int w = 0; w < 4; w++) used[w] |= keys_met[4 * (size_t)c + w];
	uint32_t start = 0;
	step_zeros = -1;
	for (int w = 0; w < 4; w++)
		for (uint64_t bits = used[w]; bits; bits &= bits - 1) {
			const int v = 64 * w + __builtin_ctzll(bits);
			if (v >= n_key / 2 && step_zeros < 0) step_zeros = (int)start;
			for (int c = 0; c < n_chunk; c++) {
				uint32_t& count = key_counts[256 * (size_t)c + v];
				const uint32_t n = count;
				count = start;
				start += n;
			}
		}
	if (step_zeros < 0) step_zeros = (int)start;
}

void full_pass::moveRuns(const int* order, int* out, int c, int buffer, bool ranks) {
	uint32_t* slot = &key_counts[256 * (size_t)c];
	run_of_keys* runs = &key_runs[buffer][(size_t)(chunkBegin(c) + c)];
	const int n_run = key_run_count[buffer][(size_t)c];
	for (int r = 0; r < n_run; r++) {
		const uint32_t length = (uint32_t)(runs[r + 1].start - runs[r].start);
		runs[r].dest = (int)slot[runs[r].key];
		slot[runs[r].key] += length;
		// The first steps, from the random start order, make short runs.
		if (length < 16)
			for (uint32_t i = 0; i < length; i++) out[runs[r].dest + (int)i] = order[runs[r].start + (int)i];
		else
			std::memcpy(out + runs[r].dest, order + runs[r].start, length * sizeof(int));
	}
	if (!ranks) return;
	// At a selection site the targets of the chunk (ascending positions) take
	// the new positions of their runs.
	const run_of_keys* run = runs;
	for (int k : chunk_targets[(size_t)c]) {
		while (run[1].start <= k) run++;
		H->rank[(size_t)order[k] - M->n_ref_hap] = run->dest + (k - run->start);
	}
}

void full_pass::selectNeighbours(const int* order, int z, uint64_t first_target, uint64_t last_target) {
	const int nh = (int)M->n_hap;
	for (uint64_t t = first_target; t < last_target; t++) {
		const int r = H->rank[t];
		const int s = H->hap_to_sample[M->n_ref_hap + t];
		const bool in_zero_block = r < z;
		int* last = last_slots + t * 2 * (size_t)depth;
		std::vector<int>& found = H->neighbours[t];
		// Upwards then downwards inside the block; the sample's own
		// haplotypes are passed over without using a slot.
		int j = 0;
		for (int k = r - 1; k >= 0 && (k < z) == in_zero_block && j < depth; k--) {
			const int h = order[k];
			if (H->hap_to_sample[h] == s) continue;
			if (last[j] != h) {
				last[j] = h;
				found.push_back(h);
			}
			j++;
		}
		j = 0;
		for (int k = r + 1; k < nh && (k < z) == in_zero_block && j < depth; k++) {
			const int h = order[k];
			if (H->hap_to_sample[h] == s) continue;
			if (last[depth + j] != h) {
				last[depth + j] = h;
				found.push_back(h);
			}
			j++;
		}
	}
}

