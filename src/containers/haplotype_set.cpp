#include "haplotype_set.h"

#include <algorithm>
#include <cstring>
#include <numeric>
#include <thread>

#include "genotype_set.h"
#include "string_utils.h"
#include "timer.h"
#include "verbose.h"

haplotype_set::haplotype_set()
	: n_site(0), n_hap(0), n_target_hap(0), n_ref_hap(0), matrix_bytes(0), row_bits(0), site_rows(0),
	  fploidy(2), max_ploidy(2), pbwt_depth(0), pbwt_modulo(0), minor_ready(false), minor_cap(264) {}

haplotype_set::~haplotype_set() {}

void haplotype_set::allocateMatrix() {
	row_bits = ((n_hap + 7) / 8) * 8;
	site_rows = ((n_site + 7) / 8) * 8;
	matrix_bytes = site_rows * row_bits / 8;
	hap_matrix.assign(matrix_bytes, 0);
}

// Runs body(first, step) on n threads (the calling one included): thread t
// takes the site blocks t, t + n, t + 2n, ...
template <typename F>
static void on_site_blocks(uint64_t n_block, int n_threads, const F& body) {
	const uint64_t T = std::min<uint64_t>(n_threads > 1 ? (uint64_t)n_threads : 1, n_block);
	if (T <= 1) {
		body(0, 1);
		return;
	}
	std::vector<std::thread> pool;
	for (uint64_t t = 1; t < T; t++) pool.emplace_back(body, t, T);
	body(0, T);
	for (std::thread& th : pool) th.join();
}

void haplotype_set::updateHaplotypes(const genotype_set& G, int n_threads) {
	tac.mark();
	minor_ready = false;
	// Sites are written in blocks, every sample's columns inside a block, so that
	// the rows of a block stay in cache; blocks are split between threads, which
	// then never write the same row.
	const uint64_t block = 256;
	const uint64_t n_block = (n_site + block - 1) / block;
	const uint64_t row_bytes = row_bits >> 3;
	unsigned char* matrix = hap_matrix.data();
	auto write_column = [matrix, row_bytes](const std::vector<bool>& H, uint64_t column, uint64_t from, uint64_t to) {
		unsigned char* byte = matrix + from * row_bytes + (column >> 3);
		const unsigned int shift = 7 - (unsigned int)(column & 7);
		const unsigned char keep = (unsigned char)~(1u << shift);
		std::vector<bool>::const_iterator it = H.begin() + (std::ptrdiff_t)from;
		for (uint64_t l = from; l < to; l++, ++it, byte += row_bytes)
			*byte = (unsigned char)((*byte & keep) | ((unsigned int)*it << shift));
	};
	auto write_blocks = [this, &G, block, n_block, &write_column](uint64_t first, uint64_t step) {
		for (uint64_t b = first; b < n_block; b += step) {
			const uint64_t from = b * block, to = std::min(n_site, from + block);
			for (size_t i = 0; i < G.genotypes.size(); i++) {
				const genotype* g = G.genotypes[i];
				const uint64_t c = n_ref_hap + (uint64_t)target_first_hap[i];
				write_column(g->H0, c, from, to);
				if (g->ploidy > 1) write_column(g->H1, c + 1, from, to);
			}
		}
	};
	on_site_blocks(n_block, n_threads, write_blocks);
	indexMinorAlleles(n_threads);
	vrb.bullet("HAP update (" + stb.str(tac.seconds_since_mark(), 2) + "s)");
}

// Bit count without the library call of a build for any x86-64.
static inline uint64_t popcount64(uint64_t x) {
	x = x - ((x >> 1) & 0x5555555555555555ull);
	x = (x & 0x3333333333333333ull) + ((x >> 2) & 0x3333333333333333ull);
	x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0Full;
	return (x * 0x0101010101010101ull) >> 56;
}

void haplotype_set::indexMinorAlleles(int n_threads) {
	const uint64_t cap = minor_cap;
	const uint64_t row_bytes = row_bits >> 3, n_word = (row_bytes + 7) / 8;
	const uint64_t block = 1024, n_block = (n_site + block - 1) / block;
	minor_begin.assign(n_site + 1, 0);
	minor_listed.assign(n_site, 2);
	// Word q of a row (8 bytes in memory order, missing bytes 0), with haplotype
	// 8i + j of the word as bit 8i + 7 - j; bits past n_hap are masked off.
	auto word = [this, row_bytes](const unsigned char* row, uint64_t q) {
		uint64_t w = 0;
		std::memcpy(&w, row + 8 * q, std::min<uint64_t>(8, row_bytes - 8 * q));
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
		w = __builtin_bswap64(w);
#endif
		return w;
	};
	uint64_t tail_mask = ~0ull;
	if (n_hap % 64) {
		tail_mask = 0;
		for (uint64_t h = 64 * (n_word - 1); h < n_hap; h++) tail_mask |= 1ull << (8 * ((h % 64) / 8) + 7 - h % 8);
	}
	on_site_blocks(n_block, n_threads, [&](uint64_t first, uint64_t step) {
		for (uint64_t b = first; b < n_block; b += step)
			for (uint64_t l = b * block; l < std::min(n_site, (b + 1) * block); l++) {
				const unsigned char* row = &hap_matrix[l * row_bytes];
				uint64_t alt = 0;
				for (uint64_t q = 0; q < n_word; q++)
					alt += popcount64(word(row, q) & (q == n_word - 1 ? tail_mask : ~0ull));
				const uint64_t minor = std::min(alt, n_hap - alt);
				if (minor > cap) continue;
				minor_listed[l] = alt <= n_hap - alt ? 1 : 0;
				minor_begin[l + 1] = (uint32_t)minor;
			}
	});
	for (uint64_t l = 0; l < n_site; l++) minor_begin[l + 1] += minor_begin[l];
	minor_haps.resize(minor_begin[n_site]);
	on_site_blocks(n_block, n_threads, [&](uint64_t first, uint64_t step) {
		for (uint64_t b = first; b < n_block; b += step)
			for (uint64_t l = b * block; l < std::min(n_site, (b + 1) * block); l++) {
				if (minor_listed[l] == 2) continue;
				const unsigned char* row = &hap_matrix[l * row_bytes];
				uint32_t* out = minor_haps.data() + minor_begin[l];  // the list may be empty
				for (uint64_t q = 0; q < n_word; q++) {
					uint64_t w = word(row, q);
					if (!minor_listed[l]) w = ~w;
					if (q == n_word - 1) w &= tail_mask;
					// Haplotypes in ascending order: byte by byte, top bit first.
					for (int i = 0; i < 8 && w; i++, w >>= 8)
						for (unsigned int byte = (unsigned int)(w & 0xFF); byte;) {
							const int p = 31 - __builtin_clz(byte);
							byte ^= 1u << p;
							*out++ = (uint32_t)(64 * q + 8 * i + 7 - p);
						}
				}
			}
	});
	minor_ready = true;
}

void haplotype_set::initPositionalBurrowWheelerTransform(int depth, int modulo) {
	// A selection happens where (offset + site) mod modulo is 0: needs a modulo of 1 or more.
	if (modulo < 1) vrb.error("The PBWT modulo must be at least 1, not " + std::to_string(modulo));
	pbwt_depth = depth;
	pbwt_modulo = modulo;
	pbwt_neighbours.assign(n_target_hap, std::vector<int>());
	pbwt_order.assign(n_hap, 0);
	pbwt_rank.assign(n_target_hap, 0);
}

// 8 x 8 bit transpose: bit c of byte r moves to bit r of byte c.
static inline uint64_t transpose8(uint64_t x) {
	uint64_t t;
	t = (x ^ (x >> 7)) & 0x00AA00AA00AA00AAull;
	x = x ^ t ^ (t << 7);
	t = (x ^ (x >> 14)) & 0x0000CCCC0000CCCCull;
	x = x ^ t ^ (t << 14);
	t = (x ^ (x >> 28)) & 0x00000000F0F0F0F0ull;
	x = x ^ t ^ (t << 28);
	return x;
}

int haplotype_set::sortBySites(uint64_t first, int b, bool ranks) {
	const uint64_t row_bytes = row_bits >> 3;
	const unsigned char* rows = &hap_matrix[first * row_bytes];
	unsigned char* key = pbwt_keys.data();
	// key[h] bit i = allele of h at site first + i.
	for (uint64_t c = 0; c < row_bytes; c++) {
		uint64_t x = 0;
		for (int i = 0; i < b; i++) x |= (uint64_t)rows[i * row_bytes + c] << (8 * i);
		const uint64_t y = transpose8(x);
		// Haplotype 8c + j is bit 7 - j of its byte.
		for (int j = 0; j < 8; j++) key[8 * c + j] = (unsigned char)(y >> (8 * (7 - j)));
	}
	// Four histograms: most keys are 0, and one counter would make every
	// increment wait for the previous one.
	// The counts do not depend on the order: taken over haplotype numbers.
	uint32_t counts[4][256] = {{0}};
	const int nh = (int)n_hap;
	int* order = pbwt_order.data();
	for (int h = 0; h < nh; h++) counts[h & 3][key[h]]++;
	const int n_key = 1 << b;
	uint32_t count[256];
	for (int v = 0; v < n_key; v++) count[v] = (counts[0][v] + counts[1][v]) + (counts[2][v] + counts[3][v]);
	uint32_t start = 0;
	int z = 0;
	for (int v = 0; v < n_key; v++) {
		if (v == n_key / 2) z = (int)start;
		const uint32_t n = count[v];
		count[v] = start;
		start += n;
	}
	int* out = pbwt_ones.data();
	// Key 0 (no ALT allele in the stretch) is the usual one: its slot lives in
	// a register. With ranks, the new position of every haplotype is written
	// too, without a test per haplotype.
	int* position = ranks ? pbwt_position.data() : nullptr;
	uint32_t zero_slot = count[0];
	for (int k = 0; k < nh; k++) {
		const unsigned int d = key[order[k]];
		const uint32_t p = d == 0 ? zero_slot++ : count[d]++;
		out[p] = order[k];
		if (position) position[order[k]] = (int)p;
	}
	pbwt_order.swap(pbwt_ones);
	return z;
}

void haplotype_set::updatePositionalBurrowWheelerTransform(random_number_generator& R, const rand_source& draw) {
	tac.mark();
	const int offset = (int)R.uniform_int(0, (uint32_t)(pbwt_modulo - 1));

	pbwt_order.resize(n_hap);
	std::iota(pbwt_order.begin(), pbwt_order.end(), 0);
	rand_shuffle(pbwt_order, draw);

	const int depth = pbwt_depth > 0 ? pbwt_depth : 0;
	pbwt_last_neighbour.assign(n_target_hap * 2 * (size_t)depth, -1);
	pbwt_neighbours.resize(n_target_hap);
	for (std::vector<int>& list : pbwt_neighbours) list.clear();
	pbwt_rank.resize(n_target_hap);
	pbwt_ones.resize(n_hap);

	pbwt_keys.resize(row_bits);
	pbwt_position.resize(n_hap);
	const int nh = (int)n_hap;
	const uint64_t m = (uint64_t)pbwt_modulo;
	uint64_t l = 0;
	while (l < n_site) {
		// Sites up to the next selection site (or the last site) in one stretch;
		// stable partitions by the alleles of sites s, s+1, ..., s+b-1 in turn are
		// one stable counting sort on the b-bit key whose top bit is site s+b-1.
		const uint64_t selection = l + (m - (offset + l) % m) % m;
		const uint64_t stop = std::min(selection, n_site - 1);
		int z = 0;
		for (uint64_t s = l; s <= stop; s += 8) {
			const int b = (int)std::min<uint64_t>(8, stop + 1 - s);
			z = sortBySites(s, b, stop == selection && s + (uint64_t)b > stop);
		}
		l = stop + 1;
		if (stop != selection) continue;
		int* order = pbwt_order.data();
		std::copy(pbwt_position.begin() + (int64_t)n_ref_hap, pbwt_position.end(), pbwt_rank.begin());
		if (depth == 0) continue;

		for (uint64_t t = 0; t < n_target_hap; t++) {
			const int r = pbwt_rank[t];
			const int s = hap_to_sample[n_ref_hap + t];
			const bool in_zero_block = r < z;
			int* last = &pbwt_last_neighbour[t * 2 * (size_t)depth];
			std::vector<int>& found = pbwt_neighbours[t];
			// Upwards then downwards inside the block; the sample's own
			// haplotypes are passed over without using a slot.
			int j = 0;
			for (int k = r - 1; k >= 0 && (k < z) == in_zero_block && j < depth; k--) {
				const int h = order[k];
				if (hap_to_sample[h] == s) continue;
				if (last[j] != h) {
					last[j] = h;
					found.push_back(h);
				}
				j++;
			}
			j = 0;
			for (int k = r + 1; k < nh && (k < z) == in_zero_block && j < depth; k++) {
				const int h = order[k];
				if (hap_to_sample[h] == s) continue;
				if (last[depth + j] != h) {
					last[depth + j] = h;
					found.push_back(h);
				}
				j++;
			}
		}
	}
	vrb.bullet("PBWT building & selection (" + stb.str(tac.seconds_since_mark(), 2) + "s)");
}
