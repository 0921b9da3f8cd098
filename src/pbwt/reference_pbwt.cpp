#include "reference_pbwt.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "site_keys.h"
#include "thread_team.h"

reference_pbwt::reference_pbwt() : n_ref(0), n_site(0), spacing(64) {}

uint32_t reference_pbwt::locate(int64_t l, uint32_t k) const {
	if (l < 0) return k;
	uint64_t target = ((uint64_t)l / spacing + 1) * spacing - 1;
	const std::vector<uint32_t>* order = &last_order;
	if (target < n_site)
		order = &checkpoints[(target + 1) / spacing - 1];
	else
		target = n_site - 1;
	for (uint64_t m = (uint64_t)l + 1; m <= target; m++) k = column(m).forward(k);
	return (*order)[k];
}

void reference_pbwt::sort(const haplotype_matrix_view& M, thread_team& team) {
	n_ref = M.n_ref_hap;
	n_site = M.n_site;
	lex.build(M, n_ref, team);
}

namespace {

// Keys of up to 16 sites from the two 8-site halves: bit i of key[h] is the
// allele of h at site i.
void join_keys(const unsigned char* low, const unsigned char* high, uint16_t* key, uint32_t n) {
	uint32_t h = 0;
#ifdef __SSE2__
	for (; h + 16 <= n; h += 16) {
		const __m128i a = _mm_loadu_si128((const __m128i*)(low + h)), b = _mm_loadu_si128((const __m128i*)(high + h));
		_mm_storeu_si128((__m128i*)(key + h), _mm_unpacklo_epi8(a, b));
		_mm_storeu_si128((__m128i*)(key + h + 8), _mm_unpackhi_epi8(a, b));
	}
#endif
	for (; h < n; h++) key[h] = (uint16_t)(low[h] | (high[h] << 8));
}

// Keys of the b sites from l (b <= 16), for the references 0 .. R-1: bit i of
// key[h] is the allele of h at site l + i.
void step_keys(const haplotype_matrix_view& M, uint64_t l, int b, uint32_t R, std::vector<unsigned char>& low,
               std::vector<unsigned char>& high, std::vector<uint16_t>& key) {
	const uint64_t ref_bytes = ((uint64_t)R + 7) / 8;
	make_site_keys(M, l, std::min(b, 8), low.data(), 0, ref_bytes);
	if (b > 8) {
		make_site_keys(M, l + 8, b - 8, high.data(), 0, ref_bytes);
		join_keys(low.data(), high.data(), key.data(), R);
	} else
		for (uint32_t h = 0; h < R; h++) key[h] = low[h];
}

}  // namespace

void reference_pbwt::findKeyRuns(const uint16_t* kp, const uint32_t* op, uint32_t R, std::vector<key_run>& runs) {
	runs.clear();
	if (!R) return;
	uint32_t previous = kp[op[0]];
	uint32_t start = 0, k = 1;
	// Eight keys read before any test: runs are long after the first sites.
	for (; k + 8 <= R; k += 8) {
		const uint32_t d0 = kp[op[k]], d1 = kp[op[k + 1]], d2 = kp[op[k + 2]], d3 = kp[op[k + 3]];
		const uint32_t d4 = kp[op[k + 4]], d5 = kp[op[k + 5]], d6 = kp[op[k + 6]], d7 = kp[op[k + 7]];
		if (((d0 ^ previous) | (d1 ^ previous) | (d2 ^ previous) | (d3 ^ previous) | (d4 ^ previous) |
		     (d5 ^ previous) | (d6 ^ previous) | (d7 ^ previous)) == 0)
			continue;
		const uint32_t d[8] = {d0, d1, d2, d3, d4, d5, d6, d7};
		for (uint32_t i = 0; i < 8; i++)
			if (d[i] != previous) {
				runs.push_back({start, k + i - start, previous});
				start = k + i;
				previous = d[i];
			}
	}
	for (; k < R; k++)
		if (kp[op[k]] != previous) {
			runs.push_back({start, k - start, previous});
			start = k;
			previous = kp[op[k]];
		}
	runs.push_back({start, R - start, previous});
}

// The column of site l + i of a step, from the runs of the order before the
// step in the order before that site (sequence); then sequence in the order
// after it, a stable partition by the site's allele.
void reference_pbwt::addColumn(uint64_t site, int i, const std::vector<key_run>& runs,
                               std::vector<uint32_t>& sequence, std::vector<uint32_t>& ones_part) {
	uint32_t position = 0, ones = 0, zero_count = 0;
	int current = -1;
	for (uint32_t r : sequence) {
		const int a = (runs[r].key >> i) & 1;
		if (a != current) {
			if (current < 0) first_allele[site] = (unsigned char)a;
			run_start.push_back(position);
			run_ones.push_back(ones);
			current = a;
		}
		position += runs[r].length;
		if (a)
			ones += runs[r].length;
		else
			zero_count += runs[r].length;
	}
	zeros[site] = zero_count;
	column_begin[site + 1] = run_start.size();
	ones_part.clear();
	uint32_t w = 0;
	for (uint32_t r : sequence)
		if ((runs[r].key >> i) & 1)
			ones_part.push_back(r);
		else
			sequence[w++] = r;
	std::copy(ones_part.begin(), ones_part.end(), sequence.begin() + w);
}

bool reference_pbwt::index(const haplotype_matrix_view& M, uint64_t spacing_, uint64_t max_run_bytes) {
	spacing = std::max<uint64_t>(1, spacing_);
	zeros.assign(n_site, 0);
	first_allele.assign(n_site, 0);
	column_begin.assign(n_site + 1, 0);
	run_start.clear();
	run_ones.clear();
	checkpoints.clear();
	last_order.clear();
	const uint64_t max_runs = max_run_bytes / (2 * sizeof(uint32_t));

	const uint32_t R = (uint32_t)n_ref;
	const uint64_t ref_bytes = (n_ref + 7) / 8;
	std::vector<uint32_t> order(lex.order), next(R);
	// Steps of 16 sites: each costs a read of the whole order, whatever its width.
	std::vector<unsigned char> low(8 * ref_bytes), high(8 * ref_bytes);
	std::vector<uint16_t> key(8 * ref_bytes);
	// The runs of the order before a step, then their sequence as the sites
	// of the step sort them one after the other.
	std::vector<key_run> runs;
	std::vector<uint32_t> sequence, ones_part;
	runs.reserve(1024);
	for (uint64_t l = 0; l < n_site;) {
		const int b = (int)std::min<uint64_t>({16, n_site - l, spacing - l % spacing});
		step_keys(M, l, b, R, low, high, key);
		findKeyRuns(key.data(), order.data(), R, runs);
		sequence.resize(runs.size());
		for (uint32_t r = 0; r < (uint32_t)runs.size(); r++) sequence[r] = r;
		for (int i = 0; i < b; i++) {
			addColumn(l + (uint64_t)i, i, runs, sequence, ones_part);
			if (run_start.size() > max_runs) {
				run_start.clear();
				run_ones.clear();
				return false;
			}
		}
		uint32_t position = 0;
		for (uint32_t r : sequence) {
			std::memcpy(next.data() + position, order.data() + runs[r].start, runs[r].length * sizeof(uint32_t));
			position += runs[r].length;
		}
		order.swap(next);
		l += (uint64_t)b;
		if (l % spacing == 0 || l == n_site) {
			std::vector<uint32_t> numbers(R);
			for (uint32_t k = 0; k < R; k++) numbers[k] = lex.position[order[k]];
			if (l == n_site) last_order = numbers;
			if (l % spacing == 0) checkpoints.push_back(std::move(numbers));
		}
	}
	// Room for the reads of pbwt_column::runAt past the last column.
	run_start.insert(run_start.end(), 16, 0u);
	run_start.shrink_to_fit();
	run_ones.shrink_to_fit();
	return true;
}
