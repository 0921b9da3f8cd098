#ifndef VESTRIX_THREAD_TEAM_H
#define VESTRIX_THREAD_TEAM_H

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

// A fixed group of threads that runs one job at a time on every member, the
// calling thread being member 0. Members of a job synchronise through
// barrier(), cheap enough to pass thousands of times a second: the threads
// are started once, and a barrier spins for some microseconds before it
// sleeps (a machine busier than the team must not see members spinning
// while the one they wait for has no core). Between jobs the other members
// sleep.
class thread_team {
public:
	explicit thread_team(int n_members);
	~thread_team();
	thread_team(const thread_team&) = delete;
	thread_team& operator=(const thread_team&) = delete;

	int size() const { return n_members; }
	// Runs job(member) on every member; returns when all have finished.
	void run(const std::function<void(int)>& job);
	// Inside a job: returns once every member has called it.
	void barrier();

private:
	void member_loop(int member);

	const int n_members;
	std::vector<std::thread> threads;
	std::mutex mutex;
	std::condition_variable wake;
	const std::function<void(int)>* job;
	uint64_t generation;
	bool stopping;
	alignas(64) std::atomic<int> arrived;
	alignas(64) std::atomic<uint32_t> phase;
	alignas(64) std::atomic<int> sleepers;
};

// Waiting on a 32-bit word: sleep while it holds value (the kernel checks it
// atomically), wake every sleeper; a pause for spin loops.
void sleep_while_equal(std::atomic<uint32_t>& word, uint32_t value);
void wake_sleepers(std::atomic<uint32_t>& word);
void spin_pause();

#endif
