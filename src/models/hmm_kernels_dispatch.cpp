/*
 * Tells which instruction-set kernel tables this CPU can run and picks one to use. Candidates are
 * listed from plainest to widest, so the default choice is the last one listed; it is detected
 * once and kept, while a forced table takes precedence over it.
 */
#include "hmm_kernels.h"

static bool cpu_has_avx2() {
	return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") && __builtin_cpu_supports("popcnt");
}

static bool cpu_has_avx512() {
	return cpu_has_avx2() && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
	       __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512vl");
}

std::vector<const hmm_kernels*> hmm_kernels_available() {
	std::vector<const hmm_kernels*> list = {&hmm_kernels_portable};
	if (cpu_has_avx2()) list.push_back(&hmm_kernels_avx2);
	if (cpu_has_avx512()) list.push_back(&hmm_kernels_avx512);
	return list;
}

static const hmm_kernels* forced = nullptr;

// Passing null restores the detected table. A state_row_builder copies the pointer when
// constructed, so forcing a table later does not change an existing builder.
void hmm_kernels_force(const hmm_kernels* table) { forced = table; }

const hmm_kernels& hmm_kernels_best() {
	static const hmm_kernels* best = hmm_kernels_available().back();
	return forced ? *forced : *best;
}
