#include "haplotype_set.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <numeric>
#ifdef __SSE2__
#include <emmintrin.h>
#endif
#ifdef __linux__
#include <sys/mman.h>
#include <unistd.h>
#endif

#include "bit_words.h"
#include "genotype_set.h"
#include "phase_sequence.h"
#include "reference_pbwt.h"
#include "wavelet_matrix.h"
#include "string_utils.h"
#include "thread_team.h"
#include "timer.h"
#include "verbose.h"

haplotype_set::haplotype_set()
	: n_site(0), n_hap(0), n_target_hap(0), n_ref_hap(0), matrix_bytes(0), row_bits(0), site_rows(0),
	  fploidy(2), max_ploidy(2), pbwt_depth(0), pbwt_modulo(0), generation(0), haps_per_thread(4000),
	  pbwt_reference_min(0), pbwt_checkpoint_spacing(128), pbwt_pass_bytes(256ull << 20), sorted_generation(~0ull),
	  indexed_generation(~0ull), reference_pbwt_usable(false), current_pass(0) {}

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
	const pbwt_pass& next = passes[current_pass ^ 1];
	thread_team& T = teamOf(n_threads);
	std::vector<std::vector<unsigned char>> buffers((size_t)T.size());
	const uint64_t first = n_ref_hap >> 3, n_bytes = n_target_hap ? ((n_hap - 1) >> 3) - first + 1 : 0;
	auto write = [&](uint64_t w, const uint64_t* bits, uint64_t t_stride, std::vector<unsigned char>& buffer) {
		writeTargetWord(w, bits, t_stride, buffer);
		row_sources.targetWord(M, w, bits, t_stride, buffer.data(), n_bytes);
	};
	if (next.prepared && n_target_hap && next.target_bits.size() == n_target_hap * words &&
	    std::all_of(next.walked.begin(), next.walked.end(), [](char w) { return w != 0; })) {
		const uint64_t* bits = next.target_bits.data();
		std::atomic<uint64_t> claim(0);
		T.run([&](int m) {
			for (uint64_t w = claim++; w < words; w = claim++) write(w, bits + w, words, buffers[(size_t)m]);
		});
	} else {
		std::atomic<uint64_t> claim(0);
		T.run([&](int m) {
			std::vector<uint64_t> bits(n_target_hap);
			for (uint64_t w = claim++; w < words; w = claim++) {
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
			}
		});
	}
	// Lists built beside the rows, unless the reference ones must be redone first.
	if (!row_sources.endTargets(M)) indexMinorAlleles(n_threads);
	vrb.bullet("HAP update (" + stb.str(tac.seconds_since_mark(), 2) + "s)");
}

void haplotype_set::indexMinorAlleles(int n_threads) { row_sources.index(matrixView(), teamOf(n_threads)); }

bool haplotype_set::referenceIndexWanted() const {
	return n_site > 0 && n_ref_hap > 0 && n_ref_hap >= pbwt_reference_min && n_ref_hap < (1ull << 31);
}

// The pass over the index keeps, for both of its buffers, a few numbers per
// target and selection site. With many targets the HMMs outweigh any PBWT
// pass: the pass over all haplotypes, whose memory does not grow with the
// sites, is then taken.
bool haplotype_set::referencePassFits() const {
	const uint64_t marks = n_site / (uint64_t)std::max(pbwt_modulo, 1) + 2;
	const uint64_t per_mark = 2 * (uint64_t)std::max(pbwt_depth, 1) + 8;
	const uint64_t bytes = 2 * marks * n_target_hap * per_mark * sizeof(uint32_t);
	return pbwt_depth <= 16 && bytes <= std::max<uint64_t>(2 * matrix_bytes, pbwt_pass_bytes);
}

void haplotype_set::sortReferences(int n_threads) {
	if (sorted_generation == generation) return;
	if (!reference_index) reference_index.reset(new reference_pbwt());
	reference_index->sort(*this, teamOf(n_threads));
	sorted_generation = generation;
	indexed_generation = ~0ull;
}

void haplotype_set::indexReferences() {
	if (sorted_generation != generation) sortReferences(1);
	// Runs beyond the size of the matrix: the index would not pay.
	reference_pbwt_usable =
	    reference_index->index(*this, pbwt_checkpoint_spacing, std::max<uint64_t>(matrix_bytes, 1u << 20));
	indexed_generation = generation;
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

#ifdef __SSE2__
// transpose8 on both 64-bit lanes.
static inline __m128i transpose8x2(__m128i x) {
	__m128i t = _mm_and_si128(_mm_xor_si128(x, _mm_srli_epi64(x, 7)), _mm_set1_epi64x(0x00AA00AA00AA00AAll));
	x = _mm_xor_si128(_mm_xor_si128(x, t), _mm_slli_epi64(t, 7));
	t = _mm_and_si128(_mm_xor_si128(x, _mm_srli_epi64(x, 14)), _mm_set1_epi64x(0x0000CCCC0000CCCCll));
	x = _mm_xor_si128(_mm_xor_si128(x, t), _mm_slli_epi64(t, 14));
	t = _mm_and_si128(_mm_xor_si128(x, _mm_srli_epi64(x, 28)), _mm_set1_epi64x(0x00000000F0F0F0F0ll));
	return _mm_xor_si128(_mm_xor_si128(x, t), _mm_slli_epi64(t, 28));
}

// Keys of 16 byte columns: r[i] holds the 16 bytes of row i.
static inline void keys16(const __m128i r[8], unsigned char* key) {
	// Interleaved into 64-bit lanes (r0[c], r1[c], ..., r7[c]), two columns a vector.
	__m128i a[8], b[8];
	for (int i = 0; i < 4; i++) {
		a[2 * i] = _mm_unpacklo_epi8(r[2 * i], r[2 * i + 1]);      // columns 0-7
		a[2 * i + 1] = _mm_unpackhi_epi8(r[2 * i], r[2 * i + 1]);  // columns 8-15
	}
	for (int half = 0; half < 2; half++)
		for (int g = 0; g < 2; g++) {
			b[4 * half + 2 * g] = _mm_unpacklo_epi16(a[4 * g + half], a[4 * g + 2 + half]);
			b[4 * half + 2 * g + 1] = _mm_unpackhi_epi16(a[4 * g + half], a[4 * g + 2 + half]);
		}
	// b[4h + 2g + q]: rows 4g..4g+3 of columns 8h + 4q .. 8h + 4q + 3.
	for (int h = 0; h < 2; h++)
		for (int q = 0; q < 2; q++)
			for (int lo = 0; lo < 2; lo++) {
				const __m128i x = lo ? _mm_unpackhi_epi32(b[4 * h + q], b[4 * h + 2 + q])
				                     : _mm_unpacklo_epi32(b[4 * h + q], b[4 * h + 2 + q]);
				__m128i y = transpose8x2(x);
				// Bytes of each lane in reverse order, as in the scalar version.
				y = _mm_shufflehi_epi16(_mm_shufflelo_epi16(y, 0x1B), 0x1B);
				y = _mm_or_si128(_mm_slli_epi16(y, 8), _mm_srli_epi16(y, 8));
				_mm_storeu_si128((__m128i*)(key + 8 * (8 * h + 4 * q + 2 * lo)), y);
			}
}
#endif

void haplotype_set::makeKeys(const pbwt_step& s, unsigned char* key, uint64_t from, uint64_t to) const {
	const uint64_t row_bytes = row_bits >> 3;
	const unsigned char* rows = &hap_matrix[s.first * row_bytes];
	uint64_t c = from;
#ifdef __SSE2__
	__m128i r[8];
	for (int i = s.b; i < 8; i++) r[i] = _mm_setzero_si128();
	for (; c + 16 <= to; c += 16) {
		for (int i = 0; i < s.b; i++) r[i] = _mm_loadu_si128((const __m128i*)(rows + i * row_bytes + c));
		keys16(r, key + 8 * c);
	}
#endif
	// key[h] bit i = allele of h at site first + i.
	for (; c < to; c++) {
		uint64_t x = 0;
		for (int i = 0; i < s.b; i++) x |= (uint64_t)rows[i * row_bytes + c] << (8 * i);
		// Haplotype 8c + j is bit 7 - j of its byte: byte 7 - j of the
		// transpose, so the eight keys are its bytes in reverse order.
		uint64_t y = transpose8(x);
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
		y = __builtin_bswap64(y);
#endif
		std::memcpy(key + 8 * c, &y, 8);
	}
}

int haplotype_set::chunkBegin(int c) const { return (int)(n_hap * (uint64_t)c / (uint64_t)pbwt_chunks); }

void haplotype_set::findRuns(const unsigned char* key, const int* order, int c, int n_key, int buffer) {
	const int k0 = chunkBegin(c), k1 = chunkBegin(c + 1);
	pbwt_run* runs = &pbwt_runs[buffer][(size_t)(k0 + c)];
	std::vector<int>& targets = pbwt_chunk_targets[(size_t)c];
	targets.clear();
	const int first_target = (int)n_ref_hap;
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
	pbwt_run_count[buffer][(size_t)c] = n_run;
	uint32_t* counts = &pbwt_counts[256 * (size_t)c];
	uint64_t* used = &pbwt_used[4 * (size_t)c];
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
void haplotype_set::slotKeys(int n_key) {
	uint64_t used[4] = {0, 0, 0, 0};
	for (int c = 0; c < pbwt_chunks; c++)
		for (int w = 0; w < 4; w++) used[w] |= pbwt_used[4 * (size_t)c + w];
	uint32_t start = 0;
	pbwt_zeros = -1;
	for (int w = 0; w < 4; w++)
		for (uint64_t bits = used[w]; bits; bits &= bits - 1) {
			const int v = 64 * w + __builtin_ctzll(bits);
			if (v >= n_key / 2 && pbwt_zeros < 0) pbwt_zeros = (int)start;
			for (int c = 0; c < pbwt_chunks; c++) {
				uint32_t& count = pbwt_counts[256 * (size_t)c + v];
				const uint32_t n = count;
				count = start;
				start += n;
			}
		}
	if (pbwt_zeros < 0) pbwt_zeros = (int)start;
}

void haplotype_set::moveRuns(const int* order, int* out, int c, int buffer, bool ranks) {
	uint32_t* slot = &pbwt_counts[256 * (size_t)c];
	pbwt_run* runs = &pbwt_runs[buffer][(size_t)(chunkBegin(c) + c)];
	const int n_run = pbwt_run_count[buffer][(size_t)c];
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
	const pbwt_run* run = runs;
	for (int k : pbwt_chunk_targets[(size_t)c]) {
		while (run[1].start <= k) run++;
		pbwt_rank[(size_t)order[k] - n_ref_hap] = run->dest + (k - run->start);
	}
}

void haplotype_set::selectNeighbours(const int* order, int z, uint64_t first_target, uint64_t last_target) {
	const int depth = pbwt_depth;
	const int nh = (int)n_hap;
	for (uint64_t t = first_target; t < last_target; t++) {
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

void haplotype_set::updatePositionalBurrowWheelerTransform(random_number_generator& R, const rand_source& draw,
                                                           int n_threads, random_number_generator* next,
                                                           const rand_source& next_draw, bool defer) {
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
	if (referenceIndexWanted() && referencePassFits()) {
		if (indexed_generation != generation || reference_index->spacing != std::max<uint64_t>(1, pbwt_checkpoint_spacing)) {
			sortReferences(n_threads);
			indexReferences();
		}
		if (reference_pbwt_usable) {
			// The next pass's draws and its start beside the ordering of this
			// one's targets: they share nothing.
			std::function<void()> begin;
			if (next) begin = [&] { beginPass(*next, next_draw); };
			referencePass(offset, teamOf(n_threads), defer, begin);
			vrb.bullet("PBWT building & selection (" + stb.str(tac.seconds_since_mark(), 2) + "s)");
			return;
		}
	}

	// Sites up to the next selection site (or the last site) in one stretch;
	// stable partitions by the alleles of sites s, s+1, ..., s+b-1 in turn are
	// one stable counting sort on the b-bit key whose top bit is site s+b-1.
	pbwt_steps.clear();
	const uint64_t m = (uint64_t)pbwt_modulo;
	for (uint64_t l = 0; l < n_site;) {
		const uint64_t selection = l + (m - (offset + l) % m) % m;
		const uint64_t stop = std::min(selection, n_site - 1);
		for (uint64_t s = l; s <= stop; s += 8) {
			const int b = (int)std::min<uint64_t>(8, stop + 1 - s);
			pbwt_steps.push_back({s, b, stop == selection && s + (uint64_t)b > stop});
		}
		l = stop + 1;
	}

	thread_team& team_ = teamOf(n_threads);
	const int n = team_.size();
	// One item of each kind per member: every claim of an item is an atomic
	// operation on a line all members share.
	pbwt_chunks = (int)std::max<uint64_t>(1, std::min<uint64_t>((uint64_t)n, n_hap));
	const int C = pbwt_chunks;
	const uint64_t row_bytes = row_bits >> 3;
	const int key_items = (int)std::min<uint64_t>((uint64_t)n, row_bytes);
	const int target_items = (int)std::min<uint64_t>((uint64_t)n, n_target_hap);
	pbwt_keys[0].resize(row_bits);
	pbwt_keys[1].resize(row_bits);
	pbwt_counts.assign(256 * (size_t)C, 0);
	pbwt_used.assign(4 * (size_t)C, 0);
	for (int i = 0; i < 2; i++) {
		pbwt_runs[i].resize(n_hap + (size_t)C + 1);
		pbwt_run_count[i].assign((size_t)C, 0);
	}
	pbwt_chunk_targets.resize((size_t)C);
	int* buffers[2] = {pbwt_order.data(), pbwt_ones.data()};
	const size_t n_step = pbwt_steps.size();
	if (!pbwt_phases) pbwt_phases.reset(new phase_sequence());
	phase_sequence& phases = *pbwt_phases;
	phases.reset(2 * n_step + 2);

	auto keys_item = [&](size_t step, int item) {
		makeKeys(pbwt_steps[step], pbwt_keys[step & 1].data(), row_bytes * (uint64_t)item / (uint64_t)key_items,
		         row_bytes * (uint64_t)(item + 1) / (uint64_t)key_items);
	};
	// The selection after step i, when it ends at a selection site;
	// pbwt_zeros still holds that step's value.
	auto targets_item = [&](size_t step, int item) {
		if (!pbwt_steps[step].selection || depth == 0) return;
		const uint64_t t0 = n_target_hap * (uint64_t)item / (uint64_t)target_items;
		const uint64_t t1 = n_target_hap * (uint64_t)(item + 1) / (uint64_t)target_items;
		selectNeighbours(buffers[(step + 1) & 1], pbwt_zeros, t0, t1);
	};
	const auto nothing = [] {};
	// Phase 0: keys of step 0. Then per step i: phase 2i + 1, the runs and
	// counts of step i beside the selection of step i-1, closed by the slots;
	// phase 2i + 2, the moves of step i beside the keys of step i+1. Last
	// phase: the selection of the last step.
	team_.run([&](int) {
		phases.run(0, n_step ? key_items : 0, [&](int item) { keys_item(0, item); }, nothing);
		for (size_t i = 0; i < n_step; i++) {
			const int n_key = 1 << pbwt_steps[i].b;
			const int followed = i ? target_items : 0;
			phases.run(2 * i + 1, C + followed,
			           [&](int item) {
				           if (item < C)
					           findRuns(pbwt_keys[i & 1].data(), buffers[i & 1], item, n_key, (int)(i & 1));
				           else
					           targets_item(i - 1, item - C);
			           },
			           [&] { slotKeys(n_key); });
			const int next_keys = i + 1 < n_step ? key_items : 0;
			phases.run(2 * i + 2, C + next_keys,
			           [&](int item) {
				           if (item < C)
					           moveRuns(buffers[i & 1], buffers[(i + 1) & 1], item, (int)(i & 1), pbwt_steps[i].selection);
				           else
					           keys_item(i + 1, item - C);
			           },
			           nothing);
		}
		phases.run(2 * n_step + 1, n_step ? target_items : 0, [&](int item) { targets_item(n_step - 1, item); },
		           nothing);
	});
	if (n_step % 2) pbwt_order.swap(pbwt_ones);
	vrb.bullet("PBWT building & selection (" + stb.str(tac.seconds_since_mark(), 2) + "s)");
}
