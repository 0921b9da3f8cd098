#ifndef VESTRIX_STAGE_SEQUENCE_H
#define VESTRIX_STAGE_SEQUENCE_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "block_claim.h"
#include "waitable_word.h"

// A sequence of stages run by the members of a team job: each stage is a
// number of independent items taken by whichever member is free, and ends
// when all of them are done (then its closing step runs on the member that
// finished the last one). No member waits for another member, only for
// unfinished items: a member the machine leaves without a core holds up the
// others only while it holds an item.
class stage_sequence {
public:
	stage_sequence();
	// Before the job: room for stages 0 .. n_stage-1.
	void reset(size_t n_stage);
	// Every member calls it for stages 0, 1, 2, ... in turn. A stage of no
	// item counts as one empty item.
	template <typename Item, typename Close>
	void run(size_t stage, int n_items, const Item& item, const Close& close) {
		stage_counter& c = counters[stage];
		const int n = n_items > 0 ? n_items : 1;
		bool closed = false;
		c.claimed.each((uint64_t)n, [&](uint64_t i) {
			if ((int)i < n_items) item((int)i);
			if (c.done.fetch_add(1, std::memory_order_acq_rel) == n - 1) {
				close();
				completed.publish((uint32_t)stage + 1);
				closed = true;
			}
		});
		if (!closed) wait_for(stage);
	}

private:
	struct alignas(64) stage_counter {
		block_claim claimed;
		alignas(64) std::atomic<int> done;
	};
	std::unique_ptr<stage_counter[]> counters;
	size_t capacity;
	waitable_word completed;  // stages finished
	void wait_for(size_t stage);
};

#endif
