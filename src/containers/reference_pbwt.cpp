/*
 * Builds a run-length positional index over the reference haplotypes and names the haplotype at a
 * position of it. sort must come first: it sets the sizes and the lexicographic order that index
 * starts from. index then steps through the sites, storing each site's alleles as runs and the
 * full order at intervals, and locate follows a position through those runs to the next stored
 * order.
 */
#include "reference_pbwt.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "haplotype_set.h"
#include "thread_team.h"

reference_pbwt::reference_pbwt() : n_ref(0), n_site(0), spacing(64) {}

uint32_t reference_pbwt::locate(int64_t l, uint32_t k) const {
	if (l < 0) return k;
	// Last site of l's block, whose order is stored: with spacing 64, l = 70 gives 127 and
	// checkpoint 1. A final partial block uses last_order instead.
	uint64_t target = ((uint64_t)l / spacing + 1) * spacing - 1;
	const std::vector<uint32_t>* order = &last_order;
	if (target < n_site)
		order = &checkpoints[(target + 1) / spacing - 1];
	else
		target = n_site - 1;
	for (uint64_t m = (uint64_t)l + 1; m <= target; m++) k = column(m).forward(k);
	return (*order)[k];
}

void reference_pbwt::sort(const haplotype_set& H, thread_team& team) {
	n_ref = H.n_ref_hap;
	n_site = H.n_site;
	lex.build(H, n_ref, team);
}

bool reference_pbwt::index(const haplotype_set& H, uint64_t spacing_, uint64_t max_run_bytes) {
	spacing = std::max<uint64_t>(1, spacing_);
	zeros.assign(n_site, 0);
	first_allele.assign(n_site, 0);
	column_begin.assign(n_site + 1, 0);
	run_start.clear();
	run_ones.clear();
	checkpoints.clear();
	last_order.clear();
	// Each run costs one entry in run_start and one in run_ones.
	const uint64_t max_runs = max_run_bytes / (2 * sizeof(uint32_t));

	const uint32_t R = (uint32_t)n_ref;
	const uint64_t ref_bytes = (n_ref + 7) / 8;
	std::vector<uint32_t> order(lex.order), next(R);
	std::vector<unsigned char> key(8 * ref_bytes);
	// Runs of one key in the order before a step: start, length, key; then
	// their sequence as the sites of the step sort them one after the other.
	struct run {
		uint32_t start, length;
		unsigned char key;
	};
	std::vector<run> runs;
	std::vector<uint32_t> sequence, ones_part;
	runs.reserve(1024);
	for (uint64_t l = 0; l < n_site;) {
		// A key byte holds at most 8 sites, and a step must end at each multiple of spacing, where
		// a checkpoint is taken: spacing 20 gives steps of 8, 8 and 4.
		const int b = (int)std::min<uint64_t>({8, n_site - l, spacing - l % spacing});
		H.makeKeys({l, b, false}, key.data(), 0, ref_bytes);
		runs.clear();
		if (R) {
			const unsigned char* kp = key.data();
			const uint32_t* op = order.data();
			unsigned char previous = kp[op[0]];
			uint32_t start = 0, k = 1;
			// Four keys read before any test: runs are long after the first sites.
			for (; k + 4 <= R; k += 4) {
				const unsigned char d0 = kp[op[k]], d1 = kp[op[k + 1]], d2 = kp[op[k + 2]], d3 = kp[op[k + 3]];
				if (((d0 ^ previous) | (d1 ^ previous) | (d2 ^ previous) | (d3 ^ previous)) == 0) continue;
				const unsigned char d[4] = {d0, d1, d2, d3};
				for (uint32_t i = 0; i < 4; i++)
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
		sequence.resize(runs.size());
		for (uint32_t r = 0; r < (uint32_t)runs.size(); r++) sequence[r] = r;
		for (int i = 0; i < b; i++) {
			const uint64_t site = l + (uint64_t)i;
			// The alleles of the site in the order before it, as runs.
			uint32_t position = 0, ones = 0, zero_count = 0;
			int current = -1;
			for (uint32_t r : sequence) {
				// Neighbouring key runs with equal bits merge into one stored run, so alleles
				// alternate and first_allele is enough to tell any run's allele.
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
			if (run_start.size() > max_runs) {
				run_start.clear();
				run_ones.clear();
				return false;
			}
			// Stable partition by the site's allele gives the order after it.
			ones_part.clear();
			// w never passes the read position, so zeros are compacted in place: runs 0, 1, 2 with
			// bits 1, 0, 0 become 1, 2, 0.
			uint32_t w = 0;
			for (uint32_t r : sequence)
				if ((runs[r].key >> i) & 1)
					ones_part.push_back(r);
				else
					sequence[w++] = r;
			std::copy(ones_part.begin(), ones_part.end(), sequence.begin() + w);
		}
		uint32_t position = 0;
		// Haplotypes move once per step, a whole run at a time, as those of one run stay together
		// through all b sites.
		for (uint32_t r : sequence) {
			std::memcpy(next.data() + position, order.data() + runs[r].start, runs[r].length * sizeof(uint32_t));
			position += runs[r].length;
		}
		order.swap(next);
		l += (uint64_t)b;
		if (l % spacing == 0 || l == n_site) {
			std::vector<uint32_t> numbers(R);
			for (uint32_t k = 0; k < R; k++) numbers[k] = lex.position[order[k]];
			// Copied before the move below, since the last site can also end a block.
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
