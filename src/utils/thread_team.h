#ifndef VESTRIX_THREAD_TEAM_H
#define VESTRIX_THREAD_TEAM_H

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "block_claim.h"
#include "waitable_word.h"

// A fixed group of threads that runs one job at a time on every member, the
// calling thread being member 0. Members of a job synchronise through
// barrier(), cheap enough to pass thousands of times a second: the threads
// are started once, and a barrier spins before it sleeps (waitable_word).
// Between jobs the other members sleep.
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
	waitable_word barriers_passed;
};

// Runs body(block) for blocks 0 .. n_block-1 on the team, each block taken by
// the first member free: a member that starts late finds its share done.
template <typename Body>
void on_claimed_blocks(thread_team& team, uint64_t n_block, const Body& body) {
	block_claim blocks;
	team.run([&](int) { blocks.each(n_block, body); });
}

#endif
