#include "conditioning_set.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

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
	const uint64_t c = haplotypes.n_ref_hap + (uint64_t)haplotypes.target_first_hap[sample];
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
	for (uint32_t k = 0; k < K; k++) state_of_hap[(size_t)states[k]] = (int)k;
	// Past about K/4 entries a list costs more than the gathers of the row.
	const uint32_t list_limit = K / 4 + 8;
	auto from_list = [this, list_limit](uint64_t l) {
		return haplotypes.minorListed(l) && haplotypes.minor_lists[l].size() <= list_limit;
	};

	// Rows are read a few sites ahead so that the scattered reads of a row hit the cache.
	const uint32_t ahead = 4;
	const uint64_t own_byte = c >> 3;
	for (uint32_t l = 0; l < n_site; l++) {
		const unsigned char* mrow = haplotypes.hap_matrix.data() + l * matrix_row;
		if (l + ahead < n_site) {
			const unsigned char* next = mrow + ahead * matrix_row;
			if (!from_list(l + ahead))
				for (uint64_t b = first_byte & ~63u; b <= last_byte; b += 64) __builtin_prefetch(next + b);
		}
		// The sample's own byte is read at every site, list rows included, which
		// go fast: fetched further ahead.
		if (l + 4 * ahead < n_site) __builtin_prefetch(mrow + 4 * ahead * matrix_row + own_byte);
		uint32_t a = haplotypes.getAllele(l, c);
		if (ploidy > 1) a += haplotypes.getAllele(l, c + 1);

		// Row n_poly is written; a monomorphic site leaves it to the next site.
		const size_t base = (size_t)n_poly * row_bytes;
		if (state_rows.size() < base + row_bytes) state_rows.resize(std::max(state_rows.size() * 2, base + row_bytes));
		if (from_list(l)) {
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
	for (uint32_t k = 0; k < K; k++) state_of_hap[(size_t)states[k]] = -1;
}

uint32_t conditioning_set::listedStateRow(uint64_t l, unsigned char* out) const {
	// Start from every state carrying the major allele, then flip the states
	// found in the list; bits past K stay 0.
	const bool ref_listed = haplotypes.minor_listed[l] == 0;
	std::memset(out, ref_listed ? 0xFF : 0, row_bytes);
	if (ref_listed && n_states % 8) out[row_bytes - 1] = (unsigned char)((1u << (n_states % 8)) - 1);
	uint32_t found = 0;
	const haplotype_set::minor_carriers& list = haplotypes.minor_lists[l];
	auto flip = [&](const uint32_t* h, uint32_t n) {
		for (uint32_t i = 0; i < n; i++) {
			const int k = state_of_hap[h[i]];
			if (k >= 0) {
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
