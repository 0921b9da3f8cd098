#include "prefix_sort.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <numeric>

#include "bit_words.h"
#include "thread_team.h"

namespace {

// Haplotypes still identical over every site read so far: a range of the order.
struct span {
	uint32_t s, e;
};

// Sorting by (word, haplotype) is the stable sort by word: the haplotypes of
// a group are in index order.
struct keyed {
	uint64_t word;
	uint32_t hap;
	bool operator<(const keyed& o) const { return word != o.word ? word < o.word : hap < o.hap; }
};

// Stable sort by word; spare holds as many items. Large groups go by bytes
// from the lowest, skipping the bytes all words share (most of them, as
// the rare alleles of a panel leave few distinct words).
void sort_by_word(keyed* items, keyed* spare, uint32_t size) {
	if (size < 256) {
		std::sort(items, items + size);
		return;
	}
	uint32_t count[8][256] = {};
	for (uint32_t i = 0; i < size; i++) {
		const uint64_t w = items[i].word;
		for (int d = 0; d < 8; d++) count[d][(w >> (8 * d)) & 255]++;
	}
	keyed* from = items;
	keyed* to = spare;
	for (int d = 0; d < 8; d++) {
		uint32_t* c = count[d];
		if (c[(from[0].word >> (8 * d)) & 255] == size) continue;
		uint32_t sum = 0;
		for (int v = 0; v < 256; v++) {
			const uint32_t k = c[v];
			c[v] = sum;
			sum += k;
		}
		for (uint32_t i = 0; i < size; i++) to[c[(from[i].word >> (8 * d)) & 255]++] = from[i];
		std::swap(from, to);
	}
	if (from != items) std::copy(from, from + size, items);
}

}  // namespace

prefix_sort::prefix_sort() : n(0), n_site(0) {}

void prefix_sort::build(const haplotype_matrix_view& view, uint64_t n_hap, thread_team& team) {
	n = (uint32_t)n_hap;
	n_site = (uint32_t)view.n_site;
	order.resize(n);
	std::iota(order.begin(), order.end(), 0u);
	lcp.assign(n, n_site);
	if (n) lcp[0] = 0;
	if (n > 1 && n_site) refine(view, team);
	position.resize(n);
	for (uint32_t i = 0; i < n; i++) position[order[i]] = i;
	indexMinima();
}

namespace {

// Most significant first, 64 sites (a block) at a time: every group of
// haplotypes identical so far is sorted by the words of its members over the
// next block and split where they differ. The blocks go by stretches: one
// block, two, four, then `width`. At each step the members first claim the
// groups of the last stretch, each followed through its blocks by one
// member, then the chunks of 64 haplotypes whose words they make for the
// next stretch: one barrier per stretch, and a member held up by a large
// group leaves the transposing to the others. Within a group the result is
// the same whoever sorts it.
struct refinement {
	const haplotype_matrix_view& view;
	uint32_t n, n_site;
	uint32_t* order;
	uint32_t* lcp;
	uint64_t n_chunk, n_member, width, n_stretch;
	std::vector<uint64_t> stretch_first;  // first block of each stretch, then the number of blocks
	// Per haplotype, its words over the blocks of a stretch; two stretches in flight.
	std::vector<uint64_t> words[2];
	// Per chunk, a bit for each of its haplotypes still in a group of two or
	// more: the others need no word. Read while bits fall, so a word may be
	// made for nothing, never missed.
	std::vector<std::atomic<uint64_t>> live;
	struct pending {
		uint32_t s, e, k;
	};
	// The groups left by stretch t are in found[t & 1] of every member.
	struct alignas(64) member_state {
		std::vector<span> found[2];
		std::vector<keyed> items, spare;
		std::vector<pending> stack;
		std::vector<uint64_t> offsets;
	};
	std::vector<member_state> state;
	struct alignas(64) claims_of_stretch {
		block_claim group, chunk;
	};
	claims_of_stretch claims[2];

	refinement(const haplotype_matrix_view& view_, uint32_t n_, uint32_t n_site_, uint32_t* order_, uint32_t* lcp_,
	           int members)
	    : view(view_), n(n_), n_site(n_site_), order(order_), lcp(lcp_), n_chunk(((uint64_t)n_ + 63) / 64),
	      n_member((uint64_t)members), live(n_chunk), state(n_member) {
		const uint64_t n_block = ((uint64_t)n_site + 63) / 64;
		// Up to 8 blocks a stretch while the two sets of words stay within 8 MB:
		// wider stretches save few barriers and miss the cache more.
		width = std::max<uint64_t>(1, std::min<uint64_t>(8, (8u << 20) / (2 * 8 * 64 * n_chunk)));
		for (uint64_t b = 0, k = 1; b < n_block; b += k, k = std::min(width, 2 * k)) stretch_first.push_back(b);
		n_stretch = stretch_first.size();
		stretch_first.push_back(n_block);
		words[0].resize(n_chunk * 64 * width);
		words[1].resize(n_chunk * 64 * width);
		for (uint64_t c = 0; c < n_chunk; c++) live[c] = n - 64 * c >= 64 ? ~0ull : (1ull << (n - 64 * c)) - 1;
		state[0].found[0].push_back(span{0, n});
	}

	// Member `member`'s part of the job: the stretches in turn.
	void run(int member, thread_team& team) {
		member_state& mine = state[(size_t)member];
		mine.offsets.assign(n_member + 1, 0);
		for (uint64_t t = 0; t <= n_stretch; t++) {
			uint64_t total = 0;
			if (t) {
				for (uint64_t m = 0; m < n_member; m++)
					mine.offsets[m + 1] = total += state[m].found[(t - 1) & 1].size();
				if (!total) break;
				mine.found[t & 1].clear();
			}
			if (member == 0) {
				claims[(t + 1) & 1].group.reset();
				claims[(t + 1) & 1].chunk.reset();
			}
			if (t) sortGroups(mine, t, total);
			if (t < n_stretch) makeWords(t);
			team.barrier();
		}
	}

	// The groups left before stretch t - 1 (total of them), through its blocks.
	void sortGroups(member_state& mine, uint64_t t, uint64_t total) {
		const uint64_t batch = std::max<uint64_t>(1, total / (8 * n_member));
		for (uint64_t g0; (g0 = claims[t & 1].group.take(batch)) < total;) {
			const uint64_t g1 = std::min(total, g0 + batch);
			uint64_t m = 0;
			for (uint64_t g = g0; g < g1; g++) {
				while (g >= mine.offsets[m + 1]) m++;
				const span& q = state[m].found[(t - 1) & 1][g - mine.offsets[m]];
				mine.stack.push_back(pending{q.s, q.e, 0});
			}
			while (!mine.stack.empty()) {
				const pending q = mine.stack.back();
				mine.stack.pop_back();
				splitGroup(mine, t, q);
			}
		}
	}

	// Group q from its block q.k of stretch t - 1 on: sorted by the words of
	// the first block where its members differ, then split where they do.
	void splitGroup(member_state& mine, uint64_t t, const pending& q) {
		const uint64_t b0 = stretch_first[t - 1], K = stretch_first[t] - b0;
		const uint64_t* w = words[(t - 1) & 1].data();
		uint32_t* o = order;
		// The first block from q.k on where the members differ.
		uint64_t k = K;
		const uint64_t* w0 = w + o[q.s] * width;
		for (uint32_t i = q.s + 1; i < q.e && k > q.k; i++) {
			const uint64_t* wi = w + o[i] * width;
			for (uint64_t j = q.k; j < k; j++)
				if (wi[j] != w0[j]) {
					k = j;
					break;
				}
		}
		if (k == K) {
			mine.found[t & 1].push_back(span{q.s, q.e});
			return;
		}
		const uint32_t size = q.e - q.s;
		if (mine.items.size() < size) {
			mine.items.resize(size);
			mine.spare.resize(size);
		}
		keyed* items = mine.items.data();
		for (uint32_t j = 0; j < size; j++) items[j] = keyed{w[o[q.s + j] * width + k], o[q.s + j]};
		sort_by_word(items, mine.spare.data(), size);
		const uint32_t first = (uint32_t)(64 * (b0 + k));
		uint32_t run = 0;
		o[q.s] = items[0].hap;
		for (uint32_t j = 1; j <= size; j++) {
			if (j < size) {
				o[q.s + j] = items[j].hap;
				const uint64_t x = items[j].word ^ items[j - 1].word;
				if (!x) continue;
				lcp[q.s + j] = first + (uint32_t)__builtin_clzll(x);
			}
			if (j - run < 2)
				live[items[run].hap >> 6].fetch_and(~(1ull << (items[run].hap & 63)), std::memory_order_relaxed);
			else if (k + 1 < K) mine.stack.push_back(pending{q.s + run, q.s + j, (uint32_t)k + 1});
			else mine.found[t & 1].push_back(span{q.s + run, q.s + j});
			run = j;
		}
	}

	// The words of stretch t, chunk by chunk and block by block over a batch
	// of 8 chunks: the line of a row read serves all 8.
	void makeWords(uint64_t t) {
		const uint64_t row_bytes = view.row_bytes;
		const uint64_t b0 = stretch_first[t], K = stretch_first[t + 1] - b0;
		uint64_t* w = words[t & 1].data();
		const uint64_t batch = 8;
		uint64_t a[64];
		for (uint64_t c0; (c0 = claims[t & 1].chunk.take(batch)) < n_chunk;) {
			const uint64_t c1 = std::min(n_chunk, c0 + batch);
			uint64_t needed[batch];
			for (uint64_t c = c0; c < c1; c++) needed[c - c0] = live[c].load(std::memory_order_relaxed);
			for (uint64_t k = 0; k < K; k++) {
				const uint64_t first = 64 * (b0 + k);
				const uint64_t rows = std::min<uint64_t>(64, n_site - first);
				for (uint64_t c = c0; c < c1; c++) {
					if (!needed[c - c0]) continue;
					const uint64_t available = row_bytes - 8 * c;
					const unsigned char* p = view.data + first * row_bytes + 8 * c;
					uint64_t any = 0;
					for (uint64_t r = 0; r < rows; r++) any |= a[r] = row_word_msb_first(p + r * row_bytes, available);
					if (any) {
						std::fill(a + rows, a + 64, 0ull);
						transpose64_msb_first(a);
					}
					uint64_t* to = w + 64 * c * width + k;
					for (uint64_t m = needed[c - c0]; m; m &= m - 1) {
						const int h = __builtin_ctzll(m);
						to[h * width] = any ? a[h] : 0;
					}
				}
			}
		}
	}
};

}  // namespace

void prefix_sort::refine(const haplotype_matrix_view& view, thread_team& team) {
	refinement job(view, n, n_site, order.data(), lcp.data(), team.size());
	team.run([&](int member) { job.run(member, team); });
}

void prefix_sort::indexMinima() {
	minima.clear();
	const uint32_t n_run = (n + (1u << shift) - 1) >> shift;
	if (!n_run) return;
	minima.emplace_back(n_run);
	for (uint32_t r = 0; r < n_run; r++) {
		const uint32_t* p = lcp.data() + ((size_t)r << shift);
		const uint32_t* q = lcp.data() + std::min<size_t>(n, (size_t)(r + 1) << shift);
		minima[0][r] = *std::min_element(p, q);
	}
	for (uint32_t k = 1; (1u << k) <= n_run; k++) {
		const std::vector<uint32_t>& last = minima[k - 1];
		std::vector<uint32_t> next(n_run - (1u << k) + 1);
		for (uint32_t r = 0; r < next.size(); r++) next[r] = std::min(last[r], last[r + (1u << (k - 1))]);
		minima.push_back(std::move(next));
	}
}

std::pair<uint32_t, uint32_t> prefix_sort::range(uint32_t i, uint32_t site) const {
	if (i >= n) return {n, n};
	const uint32_t n_run = (uint32_t)minima[0].size();
	const int top = (int)minima.size() - 1;

	// End: the first break after i (or n).
	uint32_t e = n;
	{
		const uint32_t run_end = std::min(n, ((i >> shift) + 1) << shift);
		uint32_t j = i + 1;
		while (j < run_end && lcp[j] > site) j++;
		if (j < run_end) e = j;
		else if (j < n) {
			// Over every run of 2^k runs holding no break.
			uint32_t r = j >> shift;
			for (int k = top; k >= 0; k--)
				if (r + (1u << k) <= n_run && minima[(size_t)k][r] > site) r += 1u << k;
			if (r < n_run) {
				j = r << shift;
				while (lcp[j] > site) j++;
				e = j;
			}
		}
	}
	// Start: the last break at or before i; lcp[0] = 0 is one.
	uint32_t s;
	{
		const uint32_t run_begin = (i >> shift) << shift;
		uint32_t j = i;
		while (j > run_begin && lcp[j] > site) j--;
		if (lcp[j] <= site) s = j;
		else {
			int64_t r = (int64_t)(i >> shift) - 1;
			for (int k = top; k >= 0; k--)
				if (r + 1 >= ((int64_t)1 << k) && minima[(size_t)k][(size_t)(r - ((int64_t)1 << k) + 1)] > site)
					r -= (int64_t)1 << k;
			j = std::min(n, ((uint32_t)r + 1) << shift) - 1;
			while (lcp[j] > site) j--;
			s = j;
		}
	}
	return {s, e};
}
