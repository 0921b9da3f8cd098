#include "haplotype_set.h"

#include <algorithm>
#include <cstring>
#ifdef __linux__
#include <sys/mman.h>
#include <unistd.h>
#endif

#include "genotype_set.h"
#include "bit_words.h"
#include "string_utils.h"
#include "thread_team.h"
#include "timer.h"
#include "verbose.h"

haplotype_set::haplotype_set() : haplotype_set(thresholds()) {}

haplotype_set::haplotype_set(const thresholds& sizes)
	: n_site(0), n_hap(0), n_target_hap(0), n_ref_hap(0), matrix_bytes(0), row_bits(0), site_rows(0),
	  fploidy(2), max_ploidy(2), pbwt_depth(0), pbwt_modulo(0),
	  pbwt({hap_to_sample, target_first_hap, target_ploidy, pbwt_order, pbwt_rank, pbwt_neighbours}), generation(0),
	  haps_per_thread(sizes.haps_per_thread), row_sources(sizes.copy_share, sizes.copy_min_minor) {}

haplotype_set::~haplotype_set() {}

// Filling a fresh matrix with zeros in one thread is mostly page faults: the
// team maps its pages first, so that the zeros are only written.
static void map_pages(const unsigned char* data, uint64_t bytes, thread_team& team) {
#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
	const uint64_t page = (uint64_t)sysconf(_SC_PAGESIZE);
	if (bytes < (4u << 20) || page == 0 || (page & (page - 1))) return;
	const uint64_t start = (uint64_t)(uintptr_t)data & ~(page - 1);
	const uint64_t pages = ((uint64_t)(uintptr_t)data + bytes - start + page - 1) / page;
	const uint64_t n = (uint64_t)team.size();
	// Only the page tables change: a kernel without it leaves the pages to the zeroing.
	team.run([&](int m) {
		const uint64_t from = pages * (uint64_t)m / n, to = pages * (uint64_t)(m + 1) / n;
		if (to > from) madvise((void*)(uintptr_t)(start + from * page), (to - from) * page, MADV_POPULATE_WRITE);
	});
#else
	(void)data;
	(void)bytes;
	(void)team;
#endif
}

void haplotype_set::allocateMatrix(int n_threads) {
	row_bits = ((n_hap + 7) / 8) * 8;
	site_rows = ((n_site + 7) / 8) * 8;
	matrix_bytes = site_rows * row_bits / 8;
	std::vector<unsigned char>().swap(hap_matrix);
	hap_matrix.reserve(matrix_bytes);
	map_pages(hap_matrix.data(), matrix_bytes, teamOf(n_threads));
	hap_matrix.assign(matrix_bytes, 0);
	generation++;
}

thread_team& haplotype_set::teamOf(int n_threads) {
	// A PBWT step of a small panel takes less than the hand-over between threads.
	const uint64_t useful = std::max<uint64_t>(1, n_hap / std::max<uint64_t>(1, haps_per_thread));
	const int n = (int)std::min<uint64_t>(n_threads > 1 ? (uint64_t)n_threads : 1, useful);
	if (!team || team->size() != n) team.reset(new thread_team(n));
	return *team;
}

void haplotype_set::updateHaplotypes(const genotype_set& G, int n_threads) {
	tac.mark();
	// The target columns a word of 64 sites at a time, a word per target, then
	// the rows of the word written and their target carriers listed at once;
	// words are split between threads, which then never write the same row.
	const uint64_t words = (n_site + 63) / 64;
	const haplotype_matrix_view M = matrixView();
	row_sources.beginTargets(M);
	// A pass begun beside the iteration walked every sample's haplotypes: they
	// are there as words already.
	thread_team& workers = teamOf(n_threads);
	std::vector<std::vector<unsigned char>> buffers((size_t)workers.size());
	const uint64_t first = n_ref_hap >> 3, n_bytes = n_target_hap ? ((n_hap - 1) >> 3) - first + 1 : 0;
	auto write = [&](uint64_t w, const uint64_t* bits, uint64_t t_stride, std::vector<unsigned char>& buffer) {
		writeTargetWord(w, bits, t_stride, buffer);
		row_sources.targetWord(M, w, bits, t_stride, buffer.data(), n_bytes);
	};
	block_claim claimed;
	if (const uint64_t* bits = pbwt.walkedTargets()) {
		workers.run([&](int m) {
			claimed.each(words, [&](uint64_t w) { write(w, bits + w, words, buffers[(size_t)m]); });
		});
	} else {
		workers.run([&](int m) {
			std::vector<uint64_t> bits(n_target_hap);
			claimed.each(words, [&](uint64_t w) {
				const uint64_t from = 64 * w, to = std::min(n_site, from + 64);
				std::fill(bits.begin(), bits.end(), 0ull);
				for (size_t i = 0; i < G.genotypes.size(); i++) {
					const genotype* g = G.genotypes[i];
					for (int k = 0; k < std::min(g->ploidy, 2); k++) {
						std::vector<bool>::const_iterator it = (k ? g->H1 : g->H0).begin() + (std::ptrdiff_t)from;
						uint64_t x = 0;
						for (uint64_t l = from; l < to; l++, ++it) x |= (uint64_t)*it << (l & 63);
						bits[(size_t)target_first_hap[i] + (size_t)k] = x;
					}
				}
				write(w, bits.data(), 1, buffers[(size_t)m]);
			});
		});
	}
	// Lists built beside the rows, unless the reference ones must be redone first.
	if (!row_sources.endTargets(M)) indexMinorAlleles(n_threads);
	vrb.bullet("HAP update (" + stb.str(tac.seconds_since_mark(), 2) + "s)");
}

void haplotype_set::indexMinorAlleles(int n_threads) { row_sources.index(matrixView(), teamOf(n_threads)); }

void haplotype_set::initPositionalBurrowWheelerTransform(int depth, int modulo) {
	pbwt_options options = pbwt.options();
	options.depth = depth;
	options.modulo = modulo;
	pbwt.setOptions(options);
	pbwt_depth = depth;
	pbwt_modulo = modulo;
	pbwt_neighbours.assign(n_target_hap, std::vector<int>());
	pbwt_order.assign(n_hap, 0);
	pbwt_rank.assign(n_target_hap, 0);
}

void haplotype_set::updatePositionalBurrowWheelerTransform(const pbwt_draws& draws, int n_threads,
                                                           pbwt_schedule schedule, const pbwt_draws* next) {
	tac.mark();
	const haplotype_matrix_view M = matrixView();
	pbwt.pass(M, draws, pbwt.choosePass(M), schedule, teamOf(n_threads), next);
	vrb.bullet("PBWT building & selection (" + stb.str(tac.seconds_since_mark(), 2) + "s)");
}

void haplotype_set::sortReferences(int n_threads) { pbwt.sortReferences(matrixView(), teamOf(n_threads)); }

void haplotype_set::indexReferences() { pbwt.indexReferences(matrixView()); }

bool haplotype_set::beginPass(const pbwt_draws& draws) { return pbwt.beginPass(matrixView(), draws); }

void haplotype_set::writeTargetWord(uint64_t w, const uint64_t* bits, uint64_t t_stride,
                                    std::vector<unsigned char>& buffer) {
	const uint64_t R = n_ref_hap, T = n_target_hap, row_bytes = row_bits >> 3;
	const uint64_t first = R >> 3, n_bytes = T ? ((n_hap - 1) >> 3) - first + 1 : 0;
	const uint64_t from = 64 * w, n = std::min<uint64_t>(64, n_site - from);
	buffer.resize(64 * n_bytes);
	unsigned char* out = buffer.data();
	// Byte j of the targets holds columns 8 (first + j) + i, i = 0..7, as bit
	// 7 - i: their words, 8 sites at a time, are 8 x 8 transposes.
	for (uint64_t j = 0; j < n_bytes; j++) {
		uint64_t column[8];
		for (uint64_t i = 0; i < 8; i++) {
			const uint64_t c = 8 * (first + j) + i;
			column[i] = c >= R && c < n_hap ? bits[(c - R) * t_stride] : 0;
		}
		for (uint64_t k = 0; k < 8; k++) {
			// Byte 7 - i: column i; bit b: site 8k + b. Transposed, byte b holds
			// site 8k + b with column i as bit 7 - i.
			uint64_t x = 0;
			for (uint64_t i = 0; i < 8; i++) x |= ((column[i] >> (8 * k)) & 0xFF) << (8 * (7 - i));
			const uint64_t y = transpose8(x);
			for (uint64_t b = 0; b < 8; b++) out[(8 * k + b) * n_bytes + j] = (unsigned char)(y >> (8 * b));
		}
	}
	if (n_bytes) {
		const unsigned char keep = (unsigned char)(0xFF00u >> (R & 7));  // reference bits of the first byte
		unsigned char* row = hap_matrix.data() + from * row_bytes + first;
		for (uint64_t i = 0; i < n; i++, row += row_bytes) {
			const unsigned char* site = out + i * n_bytes;
			row[0] = (unsigned char)((row[0] & keep) | site[0]);
			std::memcpy(row + 1, site + 1, n_bytes - 1);
		}
	}
}

