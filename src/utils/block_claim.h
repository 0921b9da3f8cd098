#ifndef VESTRIX_BLOCK_CLAIM_H
#define VESTRIX_BLOCK_CLAIM_H

#include <algorithm>
#include <atomic>
#include <cstdint>

// Blocks 0 .. n-1 of a job shared out between threads as they come: each
// claim takes the next block (or batch of blocks), so that a thread started
// late or slowed down finds its share taken by the others. Every block goes
// to exactly one claim; the order the blocks are done in is the threads'
// affair, so the work of a block must not depend on it.
class block_claim {
public:
	block_claim() : next(0) {}
	block_claim(const block_claim&) = delete;
	block_claim& operator=(const block_claim&) = delete;

	// While no thread claims.
	void reset() { next.store(0, std::memory_order_relaxed); }
	// The first of the next `batch` blocks: none is left when it is n or more.
	uint64_t take(uint64_t batch = 1) { return next.fetch_add(batch, std::memory_order_relaxed); }
	// Calls body(block) for each block below n this thread claims. A thread
	// that finds every block taken leaves the shared line unwritten.
	template <typename Body>
	void each(uint64_t n, const Body& body) {
		if (next.load(std::memory_order_relaxed) >= n) return;
		for (uint64_t b; (b = take()) < n;) body(b);
	}
	// Calls body(first, end) for each batch of blocks below n this thread claims.
	template <typename Body>
	void each_batch(uint64_t n, uint64_t batch, const Body& body) {
		for (uint64_t b; (b = take(batch)) < n;) body(b, std::min(n, b + batch));
	}

private:
	std::atomic<uint64_t> next;
};

#endif
