/*
 * Gathers what state rows are made from: lists of the few carriers of each site's minor allele,
 * and haplotype-major bit copies made by transposing 64 by 64 blocks of the matrix. A full build
 * runs through index, where the reference counts come first because both the copies and the merged
 * lists read them. A rewrite of the target columns goes through beginTargets, targetWord per word
 * of sites, then endTargets, and reuses the reference lists. Parallel steps split work by blocks
 * or words of sites, so each thread writes entries of its own.
 */
#include "state_row_sources.h"

#include <algorithm>
#include <cstring>

#include "bit_words.h"
#include "thread_team.h"

state_row_sources::state_row_sources(uint64_t copy_share_, uint64_t copy_min_minor_)
	: minor_cap(264), site_words(0), copy_share(copy_share_), copy_min_minor(copy_min_minor_), copy_minor(0),
	  copy_stride(0),
	  lists_generation(never), reference_lists_generation(never), reference_copy_generation(never),
	  target_copy_generation(never), listing(false), reference_minor_cap(0), copy_base(nullptr) {}

namespace {

// Calls f(q, bits) for the words of a row holding haplotypes from .. to-1,
// bits those of the haplotypes carrying allele (others cleared).
template <typename F>
inline void for_allele_words(const unsigned char* row, uint64_t row_bytes, uint64_t from, uint64_t to, bool allele,
                             const F& f) {
	if (from >= to) return;
	const uint64_t first = from / 64, last = (to - 1) / 64;
	for (uint64_t q = first; q <= last; q++) {
		// The first haplotype of a word is its top bit. For from = 70 and to = 130, word 1 loses
		// its top 6 bits (64 to 69) and word 2 keeps only its top 2 (128 and 129).
		uint64_t w = row_word_msb_first(row + 8 * q, row_bytes - 8 * q);
		// The complement also sets bits past the last haplotype; the mask for to below clears them
		// again.
		if (!allele) w = ~w;
		if (q == first && from % 64) w &= ~0ull >> (from % 64);
		if (q == last && to % 64) w &= ~(~0ull >> (to % 64));
		f(q, w);
	}
}

inline uint64_t count_allele(const unsigned char* row, uint64_t row_bytes, uint64_t from, uint64_t to, bool allele) {
	uint64_t n = 0;
	for_allele_words(row, row_bytes, from, to, allele, [&n](uint64_t, uint64_t w) { n += bit_count64(w); });
	return n;
}

// Appends the haplotypes from .. to-1 carrying allele, ascending.
inline uint32_t* list_allele(const unsigned char* row, uint64_t row_bytes, uint64_t from, uint64_t to, bool allele,
                             uint32_t* out) {
	for_allele_words(row, row_bytes, from, to, allele, [&out](uint64_t q, uint64_t w) {
		// Each pass takes the highest set bit and clears it, which gives ascending haplotypes.
		for (; w; w &= ~(0x8000000000000000ull >> __builtin_clzll(w))) *out++ = (uint32_t)(64 * q + __builtin_clzll(w));
	});
	return out;
}

// Word q of haplotypes (64q .. 64q+63) of a row, haplotype 64q + i as bit i;
// those past the row 0.
inline uint64_t row_haplotypes(const unsigned char* row, uint64_t row_bytes, uint64_t q) {
	// A row may end inside a word: its tail is then copied into a zeroed buffer, so nothing past
	// the row is read. q must start inside the row, or the length below would wrap.
	if (8 * q + 8 <= row_bytes) return haplotype_word(row + 8 * q);
	unsigned char last[8] = {0, 0, 0, 0, 0, 0, 0, 0};
	std::memcpy(last, row + 8 * q, row_bytes - 8 * q);
	return haplotype_word(last);
}

}  // namespace

// A listed site has a minor allele over all haplotypes (ALT on a tie) carried
// by at most minor_cap of them. Whatever the targets carry, the reference
// carriers of that allele can be listed only in these cases.
bool state_row_sources::referenceListsAlt(const haplotype_matrix_view& M, uint64_t l) const {
	// Targets can only add ALT carriers, so a reference count already over the cap or over half of
	// all haplotypes rules ALT out.
	const uint64_t alt = reference_alt[l];
	return alt <= reference_minor_cap && 2 * alt <= M.n_hap;
}

bool state_row_sources::referenceListsRef(const haplotype_matrix_view& M, uint64_t l) const {
	// REF is minor only if ALT can pass half with every target carrying it. With 100 references,
	// 10 targets and 52 reference ALT, 2 * 52 <= 110 and 2 * 62 > 110: both lists are kept if the
	// cap allows 52 and 48.
	const uint64_t alt = reference_alt[l];
	return M.n_ref_hap - alt <= reference_minor_cap && 2 * (alt + M.n_target_hap) > M.n_hap;
}

void state_row_sources::index(const haplotype_matrix_view& M, thread_team& team) {
	// Rebuilt at each call, whatever the generation, so a changed minor_cap takes effect here; the
	// copies do not depend on it.
	indexReferences(M, team);
	if (reference_copy_generation != M.generation) copyReferences(M, team);
	if (target_copy_generation != M.generation) copyTargets(M, team);
	mergeTargets(M, team);
}

void state_row_sources::indexReferences(const haplotype_matrix_view& M, thread_team& team) {
	const uint64_t n_site = M.n_site, R = M.n_ref_hap, row_bytes = M.row_bytes;
	const uint64_t block = 1024, n_block = (n_site + block - 1) / block;
	// The cap the lists are built with is remembered, so that beginTargets can tell when minor_cap
	// has changed since.
	reference_minor_cap = minor_cap;
	reference_alt.assign(n_site, 0);
	reference_begin.assign(n_site + 1, 0);
	on_claimed_blocks(team, n_block, [&](uint64_t b) {
		for (uint64_t l = b * block; l < std::min(n_site, (b + 1) * block); l++) {
			reference_alt[l] = (uint32_t)count_allele(M.row(l), row_bytes, 0, R, true);
			reference_begin[l + 1] =
			    (referenceListsAlt(M, l) ? reference_alt[l] : 0) + (referenceListsRef(M, l) ? R - reference_alt[l] : 0);
		}
	});
	// Sizes were stored one place ahead, so the running sum turns them into offsets: sizes 3, 0, 2
	// give 0, 3, 3, 5.
	for (uint64_t l = 0; l < n_site; l++) reference_begin[l + 1] += reference_begin[l];
	reference_haps.resize(reference_begin[n_site]);
	on_claimed_blocks(team, n_block, [&](uint64_t b) {
		for (uint64_t l = b * block; l < std::min(n_site, (b + 1) * block); l++) {
			const unsigned char* row = M.row(l);
			uint32_t* out = reference_haps.data() + reference_begin[l];
			// ALT goes before REF: listTargetCarriers skips the ALT part by its count to reach
			// REF.
			if (referenceListsAlt(M, l)) out = list_allele(row, row_bytes, 0, R, true, out);
			if (referenceListsRef(M, l)) list_allele(row, row_bytes, 0, R, false, out);
		}
	});
	reference_lists_generation = M.generation;
}

void state_row_sources::copyTargets(const haplotype_matrix_view& M, thread_team& team) {
	const uint64_t row_bytes = M.row_bytes, R = M.n_ref_hap, n_site = M.n_site, n_hap = M.n_hap;
	site_words = (n_site + 63) / 64;
	target_words.assign(M.n_target_hap * site_words, 0);
	if (M.n_target_hap) {
		// The first word may also hold references: with R = 100 it is word 1, and haplotypes 64 to
		// 99 are dropped by the test on h below.
		const uint64_t q0 = R / 64, q1 = (n_hap - 1) / 64;
		on_claimed_blocks(team, site_words, [&](uint64_t w) {
			uint64_t block[64];
			for (uint64_t q = q0; q <= q1; q++) {
				for (uint64_t i = 0; i < 64; i++) {
					const uint64_t l = 64 * w + i;
					block[i] = l < n_site ? row_haplotypes(M.row(l), row_bytes, q) : 0;
				}
				// Before this, block[i] is one site over 64 haplotypes; after it, block[j] is one
				// haplotype over 64 sites.
				transpose64_lsb_first(block);
				for (uint64_t j = 0; j < 64; j++) {
					const uint64_t h = 64 * q + j;
					if (h >= R && h < n_hap) target_words[(h - R) * site_words + w] = block[j];
				}
			}
		});
	}
	target_copy_generation = M.generation;
}

void state_row_sources::copyReferences(const haplotype_matrix_view& M, thread_team& team) {
	const uint64_t row_bytes = M.row_bytes, R = M.n_ref_hap, n_site = M.n_site;
	copy_flags.assign((n_site + 63) / 64, 0);
	copy_sites.clear();
	// The least count whose sites fit the share: counts from the top down.
	// Whole cache lines per haplotype once there are 8 words or more.
	uint64_t words_max = R ? M.bytes / std::max<uint64_t>(copy_share, 1) / (8 * R) : 0;
	// The stride is rounded up to 8 words below, so the limit is rounded down first: with room for
	// 13 words, 9 words of sites would take a stride of 16.
	if (words_max >= 8) words_max &= ~7ull;
	std::vector<uint64_t> sites_of(R / 2 + 1, 0);
	for (uint64_t l = 0; l < n_site; l++) sites_of[std::min<uint64_t>(reference_alt[l], R - reference_alt[l])]++;
	// Whole count classes are taken or left. With R = 10, copy_min_minor = 1, room for 64 sites
	// and 30, 20 and 25 sites at counts 5, 4 and 3, the first two are taken (50) and copy_minor
	// stays 3, as 75 would not fit.
	uint64_t minor = R / 2, taken = 0;
	while (minor > copy_min_minor && taken + sites_of[minor] <= 64 * words_max) taken += sites_of[minor--];
	copy_minor = minor;
	for (uint64_t l = 0; l < n_site; l++)
		if (std::min<uint64_t>(reference_alt[l], R - reference_alt[l]) > copy_minor) {
			copy_sites.push_back((uint32_t)l);
			copy_flags[l >> 6] |= 1ull << (l & 63);
		}
	const uint64_t words = (copy_sites.size() + 63) / 64;
	copy_stride = words >= 8 ? (words + 7) & ~7ull : words;
	copy_words.assign(R * copy_stride + 8, 0);
	const uintptr_t start = (uintptr_t)copy_words.data();
	// The 8 spare words allow this shift to a 64-byte boundary: an address 16 past one moves on by
	// 48 bytes, or 6 words.
	copy_base = copy_words.data() + ((64 - start % 64) % 64) / 8;
	uint64_t* base = copy_words.data() + (copy_base - copy_words.data());
	// Eight words (a line of each haplotype) per block: a reference's line is
	// written at once.
	const uint64_t n_block = (words + 7) / 8, n_copy = copy_sites.size();
	on_claimed_blocks(team, n_block, [&](uint64_t b) {
		const uint64_t w0 = 8 * b, w1 = std::min(words, w0 + 8);
		// Holds 8 words for each of 64 haplotypes, filled by the transposes before any is written
		// out.
		std::vector<uint64_t> lines(64 * 8);
		uint64_t block[64];
		for (uint64_t q = 0; 64 * q < R; q++) {
			for (uint64_t w = w0; w < w1; w++) {
				for (uint64_t i = 0; i < 64; i++) {
					const uint64_t c = 64 * w + i;
					block[i] = c < n_copy ? row_haplotypes(M.row(copy_sites[c]), row_bytes, q) : 0;
				}
				transpose64_lsb_first(block);
				for (uint64_t j = 0; j < 64; j++) lines[8 * j + (w - w0)] = block[j];
			}
			for (uint64_t j = 0; j < 64 && 64 * q + j < R; j++)
				std::memcpy(base + (64 * q + j) * copy_stride + w0, &lines[8 * j], (w1 - w0) * sizeof(uint64_t));
		}
	});
	reference_copy_generation = M.generation;
}

void state_row_sources::mergeTargets(const haplotype_matrix_view& M, thread_team& team) {
	const uint64_t row_bytes = M.row_bytes, words = (M.n_site + 63) / 64;
	minor_lists.resize(M.n_site);
	minor_listed.resize(M.n_site);
	// Sized before the threads start, since each then fills only its own word's list and sites.
	minor_target_haps.resize(words);
	const unsigned char* targets = M.data + (M.n_ref_hap >> 3);
	on_claimed_blocks(team, words,
	                  [&](uint64_t w) { listTargetCarriers(M, w, targets + 64 * w * row_bytes, row_bytes); });
	lists_generation = M.generation;
}

void state_row_sources::listTargetCarriers(const haplotype_matrix_view& M, uint64_t w, const unsigned char* rows,
                                           uint64_t stride) {
	const uint64_t cap = minor_cap, R = M.n_ref_hap, n_hap = M.n_hap;
	// Bytes are counted from the one holding the first target. With R = 10 and n_hap = 21 they are
	// bytes 1 and 2, masked by 0x3F (haplotypes 10 to 15) and 0xF8 (16 to 20).
	const uint64_t first = R >> 3, n_bytes = M.n_target_hap ? ((n_hap - 1) >> 3) - first + 1 : 0;
	// Target bits of the first and last bytes (the first one may hold references).
	unsigned char first_mask = (unsigned char)(0xFFu >> (R & 7));
	const unsigned char last_mask = (unsigned char)(0xFF00u >> (((n_hap - 1) & 7) + 1));
	// A single byte holds both ends of the targets, so both masks apply.
	if (n_bytes == 1) first_mask &= last_mask;
	const uint64_t from = 64 * w, to = std::min(M.n_site, from + 64);
	std::vector<uint32_t>& out = minor_target_haps[w];
	out.clear();
	uint32_t start[64];
	for (uint64_t l = from; l < to; l++, rows += stride) {
		uint64_t target_alt = 0;
		for (uint64_t j = 0; j < n_bytes; j++) {
			const unsigned mask = j == 0 ? first_mask : j + 1 == n_bytes ? last_mask : 0xFFu;
			target_alt += (uint64_t)__builtin_popcount(rows[j] & mask);
		}
		const uint64_t ref_alt = reference_alt[l], alt = ref_alt + target_alt;
		minor_carriers& c = minor_lists[l];
		// Kept as an offset because push_back may move the list. It is set before the site can be
		// skipped, as the last loop reads it for every site.
		start[l - from] = (uint32_t)out.size();
		if (std::min(alt, n_hap - alt) > cap) {
			minor_listed[l] = 2;
			c = {nullptr, nullptr, 0, 0};
			continue;
		}
		// The minor allele over all haplotypes, ALT on a tie.
		const bool allele = alt <= n_hap - alt;
		minor_listed[l] = allele ? 1 : 0;
		// The needed reference part was kept if the lists were built with this same cap: a total
		// that passes the tests here implies that the reference's share passed those of
		// referenceListsAlt or referenceListsRef.
		const uint32_t* reference = reference_haps.data() + reference_begin[l];
		if (allele)
			c.n_reference = (uint32_t)ref_alt;
		else {
			if (referenceListsAlt(M, l)) reference += ref_alt;
			c.n_reference = (uint32_t)(R - ref_alt);
		}
		c.reference = reference;
		for (uint64_t j = 0; j < n_bytes; j++) {
			const unsigned mask = j == 0 ? first_mask : j + 1 == n_bytes ? last_mask : 0xFFu;
			// The top bit of a byte is its first haplotype.
			for (unsigned bits = (allele ? rows[j] : ~rows[j]) & mask; bits;) {
				const unsigned top = 31u - (unsigned)__builtin_clz(bits);
				out.push_back((uint32_t)(8 * (first + j) + 7 - top));
				bits &= ~(1u << top);
			}
		}
		c.n_target = (uint32_t)(out.size() - start[l - from]);
	}
	// The word's list is complete: it no longer moves.
	for (uint64_t l = from; l < to; l++) minor_lists[l].target = out.data() + start[l - from];
}

void state_row_sources::beginTargets(const haplotype_matrix_view& M) {
	// The lists count as out of date while the columns are rewritten, until endTargets.
	lists_generation = never;
	listing = reference_lists_generation == M.generation && reference_minor_cap == minor_cap;
	const uint64_t words = (M.n_site + 63) / 64;
	if (listing) {
		minor_lists.resize(M.n_site);
		minor_listed.resize(M.n_site);
		minor_target_haps.resize(words);
	}
	site_words = words;
	// Old words are not cleared, so targetWord must be called for every word of sites.
	target_words.resize(M.n_target_hap * words);
}

void state_row_sources::targetWord(const haplotype_matrix_view& M, uint64_t w, const uint64_t* bits,
                                   uint64_t t_stride, const unsigned char* rows, uint64_t n_bytes) {
	if (listing) listTargetCarriers(M, w, rows, n_bytes);
	// Calls for different w write different entries, so they can run side by side once
	// beginTargets has set the sizes.
	for (uint64_t t = 0; t < M.n_target_hap; t++) target_words[t * site_words + w] = bits[t * t_stride];
}

// Call it after the last targetWord has returned. On false the target copy is marked current but
// the lists are not.
bool state_row_sources::endTargets(const haplotype_matrix_view& M) {
	target_copy_generation = M.generation;
	if (listing) lists_generation = M.generation;
	return listing;
}
