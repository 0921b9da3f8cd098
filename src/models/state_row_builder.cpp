#include "state_row_builder.h"

#include <algorithm>
#include <cstring>

#include "bit_words.h"
#include "haplotype_set.h"

state_row_builder::state_row_builder() : kernels(&hmm_kernels_best()), first_byte(0), last_byte(0) {}

void state_row_builder::build(const haplotype_set& H, int sample, const std::vector<int>& states,
                              std::vector<unsigned char>& rows, std::vector<bool>& first_state_allele,
                              std::vector<unsigned int>& poly_sites, std::vector<unsigned int>& mono_sites) {
	const haplotype_matrix_view M = H.matrixView();
	const state_row_sources& S = H.row_sources;
	const uint32_t K = (uint32_t)states.size(), row_bytes = (K + 7) / 8;
	const uint32_t n_site = (uint32_t)M.n_site;
	placeStates(M, S, states);
	const uint64_t own = (uint64_t)H.target_first_hap[sample];
	const uint64_t c = M.n_ref_hap + own;
	const int ploidy = H.target_ploidy[sample];
	// The vector kernels read up to 3 bytes past a state's byte.
	const uint64_t reach = (uint64_t)last_byte + 4;
	first_state_allele.resize(n_site);
	if (rows.size() < row_bytes) rows.resize(row_bytes);

	// Rows whose minor allele few haplotypes carry (most sites) are packed from
	// the list of those haplotypes; the others through the state gathers.
	// Past about K/4 entries a list costs more than the gathers of the row.
	const uint32_t list_limit = K / 4 + 8;
	const bool lists = S.listsCurrent(M);
	auto from_list = [&](uint64_t l) {
		return lists && S.minor_listed[l] < 2 && S.minor_lists[l].size() <= list_limit;
	};

	// With the copies, the sample's own alleles come from its words and the
	// rows of the copied sites from the states' words.
	const bool copies = S.copiesCurrent(M);
	const uint64_t* own0 = copies ? S.targetWords(own) : nullptr;
	const uint64_t* own1 = copies && ploidy > 1 ? S.targetWords(own + 1) : nullptr;
	const uint64_t n_copy = copies ? S.copy_sites.size() : 0;
	const uint32_t* copy_site = S.copy_sites.data();
	const uint32_t groups = (K + 63) / 64;
	auto gathered = [&](uint64_t l) { return !(n_copy && S.siteCopied(l)) && !from_list(l); };
	uint64_t next_copy = 0;

	// Rows are read a few sites ahead so that the scattered reads of a row hit the cache.
	const uint32_t ahead = 4;
	const uint64_t own_byte = c >> 3;
	uint32_t n_poly = 0;
	for (uint32_t l = 0; l < n_site; l++) {
		const unsigned char* mrow = M.row(l);
		if (l + ahead < n_site && gathered(l + ahead)) {
			const unsigned char* next = mrow + ahead * M.row_bytes;
			for (uint64_t b = first_byte & ~63u; b <= last_byte; b += 64) __builtin_prefetch(next + b);
		}
		uint32_t a;
		if (own0) {
			a = (uint32_t)(own0[l >> 6] >> (l & 63)) & 1;
			if (own1) a += (uint32_t)(own1[l >> 6] >> (l & 63)) & 1;
		} else {
			// The sample's own byte is read at every site, list rows included,
			// which go fast: fetched further ahead.
			if (l + 4 * ahead < n_site) __builtin_prefetch(mrow + 4 * ahead * M.row_bytes + own_byte);
			a = M.allele(l, c);
			if (ploidy > 1) a += M.allele(l, c + 1);
		}

		// Row n_poly is written; a monomorphic site leaves it to the next site.
		const size_t base = (size_t)n_poly * row_bytes;
		if (rows.size() < base + row_bytes) rows.resize(std::max(rows.size() * 2, base + row_bytes));
		if (next_copy < n_copy && copy_site[next_copy] == l) {
			const uint64_t in_batch = next_copy % copy_batch;
			if (in_batch == 0) copiedRows(S, states, M.n_ref_hap, next_copy / 64, groups);
			const uint64_t* r = copy_rows.data() + in_batch * groups;
			for (uint32_t g = 0; g < groups; g++) a += bit_count64(r[g]);
			std::memcpy(rows.data() + base, r, row_bytes);
			next_copy++;
		} else if (from_list(l)) {
			a += listedStateRow(S, l, K, rows.data() + base);
		} else {
			const hmm_kernels& kern = l * M.row_bytes + reach <= M.bytes ? *kernels : hmm_kernels_portable;
			a += kern.state_row(mrow, state_byte.data(), state_bit.data(), K, rows.data() + base);
		}
		// Bit 0 of the row is the allele of states[0].
		first_state_allele[l] = rows[base] & 1;
		if (a > 0 && a < K + (uint32_t)ploidy) {
			poly_sites.push_back(l);
			n_poly++;
		} else {
			mono_sites.push_back(l);
		}
	}
	for (uint32_t k = 0; k < K; k++) {
		state_of_hap[(size_t)states[k]] = -1;
		state_set[(size_t)states[k] >> 6] = 0;
	}
}

void state_row_builder::placeStates(const haplotype_matrix_view& M, const state_row_sources& S,
                                    const std::vector<int>& states) {
	const uint32_t K = (uint32_t)states.size();
	state_byte.resize(K);
	state_bit.resize(K);
	first_byte = UINT32_MAX;
	last_byte = 0;
	for (uint32_t k = 0; k < K; k++) {
		state_byte[k] = (uint32_t)states[k] >> 3;
		state_bit[k] = (uint32_t)states[k] & 7;
		first_byte = std::min(first_byte, state_byte[k]);
		last_byte = std::max(last_byte, state_byte[k]);
	}
	if (state_of_hap.size() < M.n_hap) state_of_hap.assign(M.n_hap, -1);
	if (state_set.size() < (M.n_hap + 63) / 64) state_set.assign((M.n_hap + 63) / 64, 0);
	for (uint32_t k = 0; k < K; k++) {
		state_of_hap[(size_t)states[k]] = (int)k;
		state_set[(size_t)states[k] >> 6] |= 1ull << (states[k] & 63);
	}
	if (S.copiesCurrent(M) && !S.copy_sites.empty()) {
		state_words.resize(K);
		for (uint32_t k = 0; k < K; k++)
			state_words[k] = (uint64_t)states[k] < M.n_ref_hap ? S.referenceWords((uint64_t)states[k]) : nullptr;
	}
}

void state_row_builder::copiedRows(const state_row_sources& S, const std::vector<int>& states, uint64_t n_ref_hap,
                                   uint64_t first_word, uint32_t groups) {
	const uint64_t n_copy = S.copy_sites.size(), words = (n_copy + 63) / 64;
	const uint64_t n = std::min<uint64_t>(copy_batch / 64, words - first_word);
	const uint32_t K = (uint32_t)states.size();
	copy_rows.resize(copy_batch * groups);
	// The next batch's lines are fetched while this one is transposed.
	if (first_word + copy_batch / 64 < words)
		for (uint32_t k = 0; k < K; k++)
			if (state_words[k]) __builtin_prefetch(state_words[k] + first_word + copy_batch / 64);
	// A target state's alleles at copied sites 64w .. 64w + 63, copied site
	// 64w + i as bit i.
	auto target_word = [&](uint64_t target, uint64_t w) {
		uint64_t x = 0;
		for (uint64_t i = 0; i < 64 && 64 * w + i < n_copy; i++)
			x |= (uint64_t)S.targetAllele(target, S.copy_sites[64 * w + i]) << i;
		return x;
	};
	uint64_t block[64];
	for (uint32_t g = 0; g < groups; g++)
		for (uint64_t q = 0; q < n; q++) {
			const uint64_t w = first_word + q;
			for (uint32_t j = 0; j < 64; j++) {
				const uint32_t k = 64 * g + j;
				block[j] = k >= K              ? 0
				           : state_words[k] ? state_words[k][w]
				                            : target_word((uint64_t)states[k] - n_ref_hap, w);
			}
			// Word i: the states' alleles at copied site 64w + i, state 64g + j as
			// bit j, which in memory order is byte j / 8, bit j % 8 of a row.
			transpose64_lsb_first(block);
			uint64_t* out = copy_rows.data() + 64 * q * groups + g;
			for (uint32_t i = 0; i < 64; i++) {
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
				out[(uint64_t)i * groups] = __builtin_bswap64(block[i]);
#else
				out[(uint64_t)i * groups] = block[i];
#endif
			}
		}
}

uint32_t state_row_builder::listedStateRow(const state_row_sources& S, uint64_t l, uint32_t K,
                                           unsigned char* out) const {
	// Start from every state carrying the major allele, then flip the states
	// found in the list; bits past K stay 0.
	const uint32_t row_bytes = (K + 7) / 8;
	const bool ref_listed = S.minor_listed[l] == 0;
	std::memset(out, ref_listed ? 0xFF : 0, row_bytes);
	if (ref_listed && K % 8) out[row_bytes - 1] = (unsigned char)((1u << (K % 8)) - 1);
	uint32_t found = 0;
	const state_row_sources::minor_carriers& list = S.minor_lists[l];
	// Few carriers are states: the bit set, a few KB, turns most away before
	// the state number is read.
	const uint64_t* is_state = state_set.data();
	const int* state_of = state_of_hap.data();
	auto flip = [&](const uint32_t* h, uint32_t n) {
		for (uint32_t i = 0; i < n; i++) {
			const uint32_t c = h[i];
			if ((is_state[c >> 6] >> (c & 63)) & 1) {
				const int k = state_of[c];
				out[k >> 3] ^= (unsigned char)(1u << (k & 7));
				found++;
			}
		}
	};
	flip(list.reference, list.n_reference);
	flip(list.target, list.n_target);
	return ref_listed ? K - found : found;
}
