/*
 * Keeps n_members - 1 threads waiting on wake, the caller of run() acting as member 0. run() hands
 * over a job by setting the pointer and raising generation under the mutex; each member calls it,
 * then meets the caller in a last barrier().
 */
#include "thread_team.h"

thread_team::thread_team(int n)
	: n_members(n > 1 ? n : 1), job(nullptr), generation(0), stopping(false), arrived(0) {
	for (int m = 1; m < n_members; m++) threads.emplace_back(&thread_team::member_loop, this, m);
}

thread_team::~thread_team() {
	{
		std::lock_guard<std::mutex> lock(mutex);
		// Set under the mutex, so a member between testing its condition and falling asleep cannot
		// miss the notification.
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
		// Only the address is kept: work outlives its use because run() returns after the last
		// barrier.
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
	// Read before arriving: once this thread is counted, the last one may publish, and a later
	// read would wait for yet another barrier.
	const uint32_t passed = barriers_passed.load();
	if (arrived.fetch_add(1, std::memory_order_acq_rel) == n_members - 1) {
		// Reset before publishing, since released members may enter the next barrier at once.
		arrived.store(0, std::memory_order_relaxed);
		barriers_passed.publish(passed + 1);
		return;
	}
	barriers_passed.wait_until([passed](uint32_t now) { return now != passed; });
}
