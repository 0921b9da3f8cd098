/*
 * Prepares the per-stage counters before a job and holds a member until a stage is published as
 * finished.
 */
#include "stage_sequence.h"

stage_sequence::stage_sequence() : capacity(0) {}

void stage_sequence::reset(size_t n_stage) {
	if (n_stage > capacity) {
		counters.reset(new stage_counter[n_stage]);
		capacity = n_stage;
	}
	for (size_t s = 0; s < n_stage; s++) {
		counters[s].claimed.reset();
		counters[s].done.store(0, std::memory_order_relaxed);
	}
	completed.reset(0);
}

void stage_sequence::wait_for(size_t stage) {
	// Stage 0 is over once completed reaches 1.
	const uint32_t target = (uint32_t)stage + 1;
	completed.wait_until([target](uint32_t now) { return now >= target; });
}
