#include "thread_team.h"

#include <chrono>
#include <climits>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
void spin_pause() { _mm_pause(); }
#else
void spin_pause() {}
#endif

#ifdef __linux__
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>
void sleep_while_equal(std::atomic<uint32_t>& word, uint32_t value) {
	syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAIT_PRIVATE, value, nullptr, nullptr, 0);
}
void wake_sleepers(std::atomic<uint32_t>& word) {
	syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}
#else
void sleep_while_equal(std::atomic<uint32_t>&, uint32_t) { std::this_thread::yield(); }
void wake_sleepers(std::atomic<uint32_t>&) {}
#endif
static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t), "the futex word is the atomic itself");

thread_team::thread_team(int n)
	: n_members(n > 1 ? n : 1), job(nullptr), generation(0), stopping(false), arrived(0), phase(0), sleepers(0) {
	for (int m = 1; m < n_members; m++) threads.emplace_back(&thread_team::member_loop, this, m);
}

thread_team::~thread_team() {
	{
		std::lock_guard<std::mutex> lock(mutex);
		stopping = true;
	}
	wake.notify_all();
	for (std::thread& t : threads) t.join();
}

void thread_team::member_loop(int member) {
	uint64_t seen = 0;
	while (true) {
		const std::function<void(int)>* current;
		{
			std::unique_lock<std::mutex> lock(mutex);
			wake.wait(lock, [&] { return stopping || generation != seen; });
			if (stopping) return;
			seen = generation;
			current = job;
		}
		(*current)(member);
		barrier();
	}
}

void thread_team::run(const std::function<void(int)>& work) {
	if (n_members == 1) {
		work(0);
		return;
	}
	{
		std::lock_guard<std::mutex> lock(mutex);
		job = &work;
		generation++;
	}
	wake.notify_all();
	work(0);
	// The last barrier of the job: the members are done with it once past.
	barrier();
}

void thread_team::barrier() {
	if (n_members == 1) return;
	const uint32_t my_phase = phase.load(std::memory_order_relaxed);
	if (arrived.fetch_add(1, std::memory_order_acq_rel) == n_members - 1) {
		arrived.store(0, std::memory_order_relaxed);
		phase.store(my_phase + 1, std::memory_order_seq_cst);
		if (sleepers.load(std::memory_order_seq_cst) > 0) wake_sleepers(phase);
		return;
	}
	// About 50 microseconds of spinning, then sleep.
	const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(50);
	for (int spin = 1; phase.load(std::memory_order_acquire) == my_phase; spin++) {
		spin_pause();
		if (spin % 64 == 0 && std::chrono::steady_clock::now() > until) {
			// A waker that saw no sleeper stored the new phase first, which the
			// kernel's check of the word then sees.
			sleepers.fetch_add(1, std::memory_order_seq_cst);
			while (phase.load(std::memory_order_seq_cst) == my_phase) sleep_while_equal(phase, my_phase);
			sleepers.fetch_sub(1, std::memory_order_seq_cst);
			return;
		}
	}
}
