#ifndef VESTRIX_STATE_ROW_SOURCES_H
#define VESTRIX_STATE_ROW_SOURCES_H

#include <cstdint>
#include <vector>

#include "haplotype_matrix_view.h"

class thread_team;

// What a state row is made from besides the matrix's own rows, kept beside the
// matrix by the haplotype set: per site the haplotypes carrying its minor
// allele when they are few (the row is then packed from the list), and
// haplotype-major copies of the target haplotypes and of the references at
// their common sites (the row is then a transpose of the states' words). Each
// part keeps the matrix generation it was built from, and serves only while
// the matrix is still of that generation.
class state_row_sources {
public:
	// A list is in two parts, both ascending: the reference carriers, where
	// the reference lists keep them, then the target carriers, listed anew at
	// each update of the target columns (so that an update costs as much as
	// the targets).
	struct minor_carriers {
		const uint32_t* reference;
		const uint32_t* target;
		uint32_t n_reference, n_target;
		uint32_t size() const { return n_reference + n_target; }
	};
	uint64_t minor_cap;                       // longest list kept (the rest are read from the matrix)
	std::vector<minor_carriers> minor_lists;  // per site; empty when not listed
	std::vector<unsigned char> minor_listed;  // allele listed (0 or 1); 2: too many to list

	// The target haplotypes: target t's alleles at sites 64w .. 64w+63 are
	// word target_words[t * site_words + w], site 64w + i as bit i.
	uint64_t site_words;
	std::vector<uint64_t> target_words;
	const uint64_t* targetWords(uint64_t target) const { return target_words.data() + target * site_words; }
	bool targetAllele(uint64_t target, uint64_t site) const {
		return (targetWords(target)[site >> 6] >> (site & 63)) & 1;
	}
	// The reference haplotypes at the sites where rows are otherwise gathered:
	// those whose reference minor-allele count is above copy_minor, the least
	// count (from copy_min_minor up) whose sites fit in 1/copy_share of the
	// matrix's bytes. copy_sites ascending; reference h's alleles at copied
	// sites 64w .. 64w+63 are word referenceWords(h)[w], copied site 64w + i
	// as bit i.
	const uint64_t copy_share;
	const uint64_t copy_min_minor;
	uint64_t copy_minor;
	uint64_t copy_stride;
	std::vector<uint32_t> copy_sites;
	const uint64_t* referenceWords(uint64_t hap) const { return copy_base + hap * copy_stride; }
	bool siteCopied(uint64_t site) const { return (copy_flags[site >> 6] >> (site & 63)) & 1; }

	state_row_sources(uint64_t copy_share, uint64_t copy_min_minor);
	bool listsCurrent(const haplotype_matrix_view& M) const { return lists_generation == M.generation; }
	bool minorListed(const haplotype_matrix_view& M, uint64_t site) const {
		return listsCurrent(M) && minor_listed[site] < 2;
	}
	bool copiesCurrent(const haplotype_matrix_view& M) const {
		return target_copy_generation == M.generation && reference_copy_generation == M.generation;
	}

	// Everything from the whole matrix: the reference lists, the copies not
	// current, then the lists of every site.
	void index(const haplotype_matrix_view& M, thread_team& team);

	// The target columns rewritten a word of 64 sites at a time (any threads,
	// one word each): begin, then per word the targets' bits (target t's
	// alleles bits[t * t_stride], site 64w + i as bit i) and its rows as
	// written (the target bytes of its first site, n_bytes from one site to
	// the next), then end. The lists follow only when the reference lists are
	// current; end tells whether they did (else index is needed).
	void beginTargets(const haplotype_matrix_view& M);
	void targetWord(const haplotype_matrix_view& M, uint64_t w, const uint64_t* bits, uint64_t t_stride,
	                const unsigned char* rows, uint64_t n_bytes);
	bool endTargets(const haplotype_matrix_view& M);

private:
	static constexpr uint64_t never = ~0ull;
	uint64_t lists_generation, reference_lists_generation, reference_copy_generation, target_copy_generation;
	bool listing;  // targetWord lists the carriers

	// Minor-allele lists of the reference rows: per site the ALT count, and
	// the list of the REF or ALT carriers (or both) that a minor allele over
	// all haplotypes can need.
	uint64_t reference_minor_cap;
	std::vector<uint32_t> reference_alt;
	std::vector<uint64_t> reference_begin;  // n_site + 1 offsets into reference_haps
	std::vector<uint32_t> reference_haps;   // per site: ALT carriers if kept, then REF carriers if kept
	bool referenceListsAlt(const haplotype_matrix_view& M, uint64_t site) const;
	bool referenceListsRef(const haplotype_matrix_view& M, uint64_t site) const;
	void indexReferences(const haplotype_matrix_view& M, thread_team& team);
	// The target carriers of the sites of word w (sites 64w .. 64w+63), kept
	// per word; rows: the target bytes of the word's first site (those of
	// haplotypes n_ref_hap / 8 on), stride bytes from one site to the next.
	std::vector<std::vector<uint32_t>> minor_target_haps;
	void listTargetCarriers(const haplotype_matrix_view& M, uint64_t w, const unsigned char* rows, uint64_t stride);
	void mergeTargets(const haplotype_matrix_view& M, thread_team& team);
	void copyTargets(const haplotype_matrix_view& M, thread_team& team);
	void copyReferences(const haplotype_matrix_view& M, thread_team& team);
	std::vector<uint64_t> copy_words;  // room for a start on a cache line
	const uint64_t* copy_base;
	std::vector<uint64_t> copy_flags;  // per site, copied or not
};

#endif
