#ifndef VESTRIX_WAITABLE_WORD_H
#define VESTRIX_WAITABLE_WORD_H

#include <atomic>
#include <chrono>
#include <cstdint>

// A 32-bit word that threads wait on until it reaches a value. A wait spins
// for about 50 microseconds, far more than a hand-over between running
// threads takes, then sleeps in the kernel until a store wakes it: a machine
// busier than the team must not see threads spinning while the one they wait
// for has no core.
class waitable_word {
public:
	waitable_word() : word(0), sleepers(0) {}
	waitable_word(const waitable_word&) = delete;
	waitable_word& operator=(const waitable_word&) = delete;

	uint32_t load() const { return word.load(std::memory_order_acquire); }
	// While no thread waits on it.
	void reset(uint32_t value) { word.store(value, std::memory_order_relaxed); }
	// Stores value and wakes the sleepers.
	void publish(uint32_t value);
	// Returns once reached(the word's value) holds.
	template <typename Reached>
	void wait_until(const Reached& reached) {
		const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(50);
		for (int spin = 1; !reached(word.load(std::memory_order_acquire)); spin++) {
			spin_pause();
			if (spin % 64 == 0 && std::chrono::steady_clock::now() > until) {
				// A publisher that saw no sleeper stored its value first, which
				// the kernel's check of the word then sees.
				sleepers.fetch_add(1, std::memory_order_seq_cst);
				for (uint32_t seen; !reached(seen = word.load(std::memory_order_seq_cst));) sleep_while_equal(seen);
				sleepers.fetch_sub(1, std::memory_order_seq_cst);
				return;
			}
		}
	}
	// Threads asleep in wait_until.
	int sleeping() const { return sleepers.load(std::memory_order_seq_cst); }

	// A pause for spin loops.
	static void spin_pause();

private:
	// Sleeps while the word holds value (the kernel checks it atomically).
	void sleep_while_equal(uint32_t value);

	alignas(64) std::atomic<uint32_t> word;
	alignas(64) std::atomic<int> sleepers;
};

#endif
