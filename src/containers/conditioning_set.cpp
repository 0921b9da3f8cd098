#include "conditioning_set.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "bit_words.h"
#include "verbose.h"

conditioning_set::conditioning_set(const variant_map& variants, const haplotype_set& haplotypes, uint32_t n_hap,
                                   uint32_t n_site, int ne, float ed, float ee)
	: variants(variants), haplotypes(haplotypes), n_hap(n_hap), n_site(n_site), ne(ne), row_bytes(0), n_states(0),
	  n_poly(0), ed(ed), ee(ee), draw([]() { return rng.shuffle_int(); }), kernels(&hmm_kernels_best()) {}

conditioning_set::~conditioning_set() {}

void conditioning_set::selectPBWT(int sample, int K) {
	states.clear();
	const int f = haplotypes.target_first_hap[sample];
	const std::vector<int>& first = haplotypes.pbwt_neighbours[f];
	states.insert(states.end(), first.begin(), first.end());
	if (haplotypes.target_ploidy[sample] > 1) {
		const std::vector<int>& second = haplotypes.pbwt_neighbours[f + 1];
		states.insert(states.end(), second.begin(), second.end());
	}
	std::sort(states.begin(), states.end());
	states.erase(std::unique(states.begin(), states.end()), states.end());
	// K as unsigned 64-bit: a negative cap never applies.
	if ((uint64_t)(int64_t)K < (uint64_t)states.size()) {
		rand_shuffle(states, draw);
		states.resize((size_t)K);
		std::sort(states.begin(), states.end());
	}
	compact(sample);
	updateTransitions();
}

void conditioning_set::compact(int sample) {
	first_state_allele.clear();
	poly_sites.clear();
	mono_sites.clear();
	t.clear();
	nt.clear();
	n_states = (uint32_t)states.size();
	n_poly = 0;
	if (n_states == 0) vrb.error("States for individual " + std::to_string(sample) + " are zero. Error during selection.");

	const uint32_t K = n_states;
	row_bytes = (K + 7) / 8;
	state_byte.resize(K);
	state_bit.resize(K);
	uint32_t first_byte = UINT32_MAX, last_byte = 0;
	for (uint32_t k = 0; k < K; k++) {
		state_byte[k] = (uint32_t)states[k] >> 3;
		state_bit[k] = (uint32_t)states[k] & 7;
		first_byte = std::min(first_byte, state_byte[k]);
		last_byte = std::max(last_byte, state_byte[k]);
	}
	const uint64_t own = (uint64_t)haplotypes.target_first_hap[sample];
	const uint64_t c = haplotypes.n_ref_hap + own;
	const int ploidy = haplotypes.target_ploidy[sample];
	const uint64_t matrix_row = haplotypes.row_bits >> 3;
	const uint64_t matrix_size = haplotypes.hap_matrix.size();
	// The vector kernels read up to 3 bytes past a state's byte.
	const uint64_t reach = (uint64_t)last_byte + 4;
	first_state_allele.resize(n_site);
	if (state_rows.size() < row_bytes) state_rows.resize(row_bytes);

	// Rows whose minor allele few haplotypes carry (most sites) are packed from
	// the list of those haplotypes; the others through the state gathers.
	if (state_of_hap.size() < haplotypes.n_hap) state_of_hap.assign(haplotypes.n_hap, -1);
	if (state_set.size() < (haplotypes.n_hap + 63) / 64) state_set.assign((haplotypes.n_hap + 63) / 64, 0);
	for (uint32_t k = 0; k < K; k++) {
		state_of_hap[(size_t)states[k]] = (int)k;
		state_set[(size_t)states[k] >> 6] |= 1ull << (states[k] & 63);
	}
	// Past about K/4 entries a list costs more than the gathers of the row.
	const uint32_t list_limit = K / 4 + 8;
	auto from_list = [this, list_limit](uint64_t l) {
		return haplotypes.minorListed(l) && haplotypes.minor_lists[l].size() <= list_limit;
	};

	// With the haplotype set's copies, the sample's own alleles come from its
	// words and the rows of the copied sites from the states' words.
	const bool copies = haplotypes.target_copy_ready && haplotypes.reference_copy_ready;
	const uint64_t* own0 = copies ? haplotypes.targetWords(own) : nullptr;
	const uint64_t* own1 = copies && ploidy > 1 ? haplotypes.targetWords(own + 1) : nullptr;
	const uint64_t n_copy = copies ? haplotypes.copy_sites.size() : 0;
	const uint32_t* copy_site = haplotypes.copy_sites.data();
	const uint32_t groups = (K + 63) / 64;
	if (n_copy) {
		state_words.resize(K);
		for (uint32_t k = 0; k < K; k++)
			state_words[k] = (uint64_t)states[k] < haplotypes.n_ref_hap ? haplotypes.referenceWords((uint64_t)states[k])
			                                                             : nullptr;
	}
	auto gathered = [&](uint64_t l) { return !(n_copy && haplotypes.siteCopied(l)) && !from_list(l); };
	uint64_t next_copy = 0;

	// Rows are read a few sites ahead so that the scattered reads of a row hit the cache.
	const uint32_t ahead = 4;
	const uint64_t own_byte = c >> 3;
	for (uint32_t l = 0; l < n_site; l++) {
		const unsigned char* mrow = haplotypes.hap_matrix.data() + l * matrix_row;
		if (l + ahead < n_site && gathered(l + ahead)) {
			const unsigned char* next = mrow + ahead * matrix_row;
			for (uint64_t b = first_byte & ~63u; b <= last_byte; b += 64) __builtin_prefetch(next + b);
		}
		uint32_t a;
		if (own0) {
			a = (uint32_t)(own0[l >> 6] >> (l & 63)) & 1;
			if (own1) a += (uint32_t)(own1[l >> 6] >> (l & 63)) & 1;
		} else {
			// The sample's own byte is read at every site, list rows included,
			// which go fast: fetched further ahead.
			if (l + 4 * ahead < n_site) __builtin_prefetch(mrow + 4 * ahead * matrix_row + own_byte);
			a = haplotypes.getAllele(l, c);
			if (ploidy > 1) a += haplotypes.getAllele(l, c + 1);
		}

		// Row n_poly is written; a monomorphic site leaves it to the next site.
		const size_t base = (size_t)n_poly * row_bytes;
		if (state_rows.size() < base + row_bytes) state_rows.resize(std::max(state_rows.size() * 2, base + row_bytes));
		if (next_copy < n_copy && copy_site[next_copy] == l) {
			const uint64_t in_batch = next_copy % copy_batch;
			if (in_batch == 0) copiedRows(next_copy / 64, groups);
			const uint64_t* r = copy_rows.data() + in_batch * groups;
			for (uint32_t g = 0; g < groups; g++) a += bit_count64(r[g]);
			std::memcpy(state_rows.data() + base, r, row_bytes);
			next_copy++;
		} else if (from_list(l)) {
			a += listedStateRow(l, state_rows.data() + base);
		} else {
			const hmm_kernels& kern = l * matrix_row + reach <= matrix_size ? *kernels : hmm_kernels_portable;
			a += kern.state_row(mrow, state_byte.data(), state_bit.data(), K, state_rows.data() + base);
		}
		// Bit 0 of the row is the allele of states[0].
		first_state_allele[l] = state_rows[base] & 1;
		if (a > 0 && a < K + (uint32_t)ploidy) {
			poly_sites.push_back(l);
			n_poly++;
		} else {
			mono_sites.push_back(l);
		}
	}
	n_poly = (uint32_t)poly_sites.size();
	for (uint32_t k = 0; k < K; k++) {
		state_of_hap[(size_t)states[k]] = -1;
		state_set[(size_t)states[k] >> 6] = 0;
	}
}

// Target's alleles at copied sites 64 word .. 64 word + 63 (copied site
// 64 word + i as bit i).
uint64_t conditioning_set::targetCopiedWord(uint64_t target, uint64_t word) const {
	const uint64_t n_copy = haplotypes.copy_sites.size();
	uint64_t x = 0;
	for (uint64_t i = 0; i < 64 && 64 * word + i < n_copy; i++)
		x |= (uint64_t)haplotypes.targetAllele(target, haplotypes.copy_sites[64 * word + i]) << i;
	return x;
}

void conditioning_set::copiedRows(uint64_t first_word, uint32_t groups) {
	const uint64_t words = (haplotypes.copy_sites.size() + 63) / 64;
	const uint64_t n = std::min<uint64_t>(copy_batch / 64, words - first_word);
	copy_rows.resize(copy_batch * groups);
	// The next batch's lines are fetched while this one is transposed.
	if (first_word + copy_batch / 64 < words)
		for (uint32_t k = 0; k < n_states; k++)
			if (state_words[k]) __builtin_prefetch(state_words[k] + first_word + copy_batch / 64);
	uint64_t block[64];
	for (uint32_t g = 0; g < groups; g++)
		for (uint64_t q = 0; q < n; q++) {
			const uint64_t w = first_word + q;
			for (uint32_t j = 0; j < 64; j++) {
				const uint32_t k = 64 * g + j;
				block[j] = k >= n_states ? 0
				           : state_words[k] ? state_words[k][w]
				                            : targetCopiedWord((uint64_t)states[k] - haplotypes.n_ref_hap, w);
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

uint32_t conditioning_set::listedStateRow(uint64_t l, unsigned char* out) const {
	// Start from every state carrying the major allele, then flip the states
	// found in the list; bits past K stay 0.
	const bool ref_listed = haplotypes.minor_listed[l] == 0;
	std::memset(out, ref_listed ? 0xFF : 0, row_bytes);
	if (ref_listed && n_states % 8) out[row_bytes - 1] = (unsigned char)((1u << (n_states % 8)) - 1);
	uint32_t found = 0;
	const haplotype_set::minor_carriers& list = haplotypes.minor_lists[l];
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
	return ref_listed ? n_states - found : found;
}

const std::vector<double>& conditioning_set::positions() {
	if (!site_cM || site_cM->size() != variants.vec_pos.size()) {
		auto cM = std::make_shared<std::vector<double>>(variants.vec_pos.size());
		for (size_t l = 0; l < cM->size(); l++) (*cM)[l] = variants.vec_pos[l]->cM;
		site_cM = cM;
	}
	return *site_cM;
}

void conditioning_set::sharePositions(conditioning_set& other) {
	other.positions();
	site_cM = other.site_cM;
}

void conditioning_set::updateTransitions() {
	t.clear();
	nt.clear();
	if (n_poly == 0) return;
	t.resize(n_poly - 1);
	nt.resize(n_poly - 1);
	const std::vector<double>& cM = positions();
	const float scale = (float)(uint32_t)ne * 0.04f;
	for (uint32_t i = 1; i < n_poly; i++) {
		const double cm_u = cM[poly_sites[i - 1]];
		const double cm_v = cM[poly_sites[i]];
		float d = (float)(cm_v - cm_u);
		if (1e-5f > d) d = 1e-5f;
		const float x = -(scale * d) / (float)n_hap;
		// expm1f keeps the switch probability 1 - exp(x) exact for tiny x.
		const float e = expm1f(x);
		t[i - 1] = -e;
		nt[i - 1] = e + 1.0f;
	}
}
