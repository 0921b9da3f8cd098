/*
 * Tracks finished phases in one counter, completed: the member that ends a phase raises it, while
 * the others spin briefly, then sleep on it. Counters are rewound with relaxed stores, so reset
 * must not overlap a running job.
 */
#include "phase_sequence.h"

#include <chrono>

#include "thread_team.h"

phase_sequence::phase_sequence() : capacity(0), completed(0), sleepers(0) {}

void phase_sequence::reset(size_t n_phase) {
	if (n_phase > capacity) {
		counters.reset(new phase_counter[n_phase]);
		capacity = n_phase;
	}
	for (size_t p = 0; p < n_phase; p++) {
		counters[p].claimed.store(0, std::memory_order_relaxed);
		counters[p].done.store(0, std::memory_order_relaxed);
	}
	completed.store(0, std::memory_order_relaxed);
}

void phase_sequence::finish(size_t phase) {
	completed.store((uint32_t)phase + 1, std::memory_order_seq_cst);
	// wait_for raises sleepers before rereading completed, the reverse of the order here: either
	// the sleeper is seen and woken, or it sees the new count.
	if (sleepers.load(std::memory_order_seq_cst) > 0) wake_sleepers(completed);
}

void phase_sequence::wait_for(size_t phase) {
	const uint32_t target = (uint32_t)phase + 1;
	const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(50);
	for (int spin = 1;; spin++) {
		const uint32_t now = completed.load(std::memory_order_acquire);
		if (now >= target) return;
		spin_pause();
		if (spin % 64 == 0 && std::chrono::steady_clock::now() > until) {
			sleepers.fetch_add(1, std::memory_order_seq_cst);
			for (uint32_t seen; (seen = completed.load(std::memory_order_seq_cst)) < target;) sleep_while_equal(completed, seen);
			sleepers.fetch_sub(1, std::memory_order_seq_cst);
			return;
		}
	}
}
