#ifndef VESTRIX_PHASE_SEQUENCE_H
#define VESTRIX_PHASE_SEQUENCE_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

// A sequence of phases run by the members of a team job: each phase is a
// number of independent items taken by whichever member is free, and ends
// when all of them are done (then its closing step runs on the member that
// finished the last one). No member waits for another member, only for
// unfinished items: a member the machine leaves without a core holds up the
// others only while it holds an item.
class phase_sequence {
public:
	phase_sequence();
	// Before the job: room for phases 0 .. n_phase-1.
	void reset(size_t n_phase);
	// Every member calls it for phases 0, 1, 2, ... in turn. A phase of no
	// item counts as one empty item.
	template <typename Item, typename Close>
	void run(size_t phase, int n_items, const Item& item, const Close& close) {
		phase_counter& c = counters[phase];
		const int n = n_items > 0 ? n_items : 1;
		while (c.claimed.load(std::memory_order_relaxed) < n) {
			const int i = c.claimed.fetch_add(1, std::memory_order_relaxed);
			if (i >= n) break;
			if (i < n_items) item(i);
			if (c.done.fetch_add(1, std::memory_order_acq_rel) == n - 1) {
				close();
				finish(phase);
				return;
			}
		}
		wait_for(phase);
	}

private:
	struct alignas(64) phase_counter {
		std::atomic<int> claimed;
		alignas(64) std::atomic<int> done;
	};
	std::unique_ptr<phase_counter[]> counters;
	size_t capacity;
	alignas(64) std::atomic<uint32_t> completed;  // phases finished
	alignas(64) std::atomic<int> sleepers;
	void finish(size_t phase);
	void wait_for(size_t phase);
};

#endif
