// The parallel helpers on their own: the team and its barrier, the stage
// sequence, the block claims and the spin-then-sleep wait, each with a wait
// long enough that the waiters go to sleep.
#include "block_claim.h"
#include "stage_sequence.h"
#include "thread_team.h"
#include "waitable_word.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

namespace {

// Far beyond the spinning of a wait: a waiter goes to sleep.
void sleep_past_the_spin() { std::this_thread::sleep_for(std::chrono::milliseconds(20)); }

std::unique_ptr<std::atomic<int>[]> zeroed(size_t n) {
	std::unique_ptr<std::atomic<int>[]> counts(new std::atomic<int>[n]);
	for (size_t i = 0; i < n; i++) counts[i] = 0;
	return counts;
}

void start_team(int n) {
	dup2(STDERR_FILENO, STDOUT_FILENO);  // errors are printed on standard output
	thread_team team(n);
}

}  // namespace

// A member that cannot start, as under a memory or process limit on a shared
// machine: the members that started are stopped and the run ends with an
// error, not an abort. The fault-injection library linked in fails the
// second thread start of the death test's process (started afresh, reading
// the trigger from its environment): the team's third member.
TEST(ThreadTeamDeathTest, ThreadsThatCannotStartEndTheRunWithAnError) {
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	setenv("VESTRIX_MEMORY_FAULT", "thread:2", 1);
	EXPECT_EXIT(start_team(4), testing::ExitedWithCode(1),
	            "ERROR: .*Only 2 of 4 threads could start \\(Resource temporarily unavailable\\): .*--thread");
	unsetenv("VESTRIX_MEMORY_FAULT");
}

TEST(WaitableWord, ASleepingWaiterWakesOnPublish) {
	waitable_word word;
	word.reset(7);
	std::atomic<bool> returned(false);
	std::thread waiter([&] {
		word.wait_until([](uint32_t v) { return v >= 9; });
		returned = true;
	});
	// A value that does not reach the goal wakes the sleeper, which sleeps again.
	const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
	while (word.sleeping() == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
	ASSERT_EQ(word.sleeping(), 1) << "the waiter never went to sleep";
	word.publish(8);
	sleep_past_the_spin();
	EXPECT_FALSE(returned);
	word.publish(9);
	// A waiter never woken fails the test rather than hanging it.
	const auto woken_by = std::chrono::steady_clock::now() + std::chrono::seconds(20);
	while (!returned && std::chrono::steady_clock::now() < woken_by) std::this_thread::yield();
	if (!returned) {
		waiter.detach();
		FAIL() << "the sleeping waiter was not woken";
	}
	waiter.join();
	EXPECT_EQ(word.sleeping(), 0);
	EXPECT_EQ(word.load(), 9u);
}

TEST(ThreadTeam, EveryMemberRunsEveryJobOnce) {
	for (const int asked : {-3, 0, 1, 2, 5}) {
		SCOPED_TRACE("team of " + std::to_string(asked));
		thread_team team(asked);
		const int n = team.size();
		EXPECT_EQ(n, asked > 1 ? asked : 1);
		std::vector<int> runs((size_t)n, 0);
		for (int job = 0; job < 300; job++)
			team.run([&](int m) {
				ASSERT_TRUE(m >= 0 && m < n);
				runs[(size_t)m]++;
			});
		for (int m = 0; m < n; m++) EXPECT_EQ(runs[(size_t)m], 300) << "member " << m;
	}
}

// Each round every member writes its slot, passes the barrier and reads all
// slots: a member past the barrier sees every write made before it. One
// member is late in some rounds, long enough for the others to sleep.
TEST(ThreadTeam, BarrierShowsEveryWriteBeforeItAndSurvivesSleep) {
	for (const int n : {2, 3, 8}) {
		SCOPED_TRACE("team of " + std::to_string(n));
		thread_team team(n);
		const int rounds = 400;
		std::vector<int> slots((size_t)n, -1);
		std::vector<int> wrong((size_t)n, 0);
		team.run([&](int m) {
			for (int r = 0; r < rounds; r++) {
				if (r % 100 == 7 && m == r % n) sleep_past_the_spin();
				slots[(size_t)m] = r;
				team.barrier();
				for (int k = 0; k < n; k++) wrong[(size_t)m] += slots[(size_t)k] != r;
				team.barrier();
			}
		});
		for (int m = 0; m < n; m++) EXPECT_EQ(wrong[(size_t)m], 0) << "member " << m;
	}
}

TEST(BlockClaim, EveryBlockIsClaimedExactlyOnceAcrossThreads) {
	thread_team team(8);
	for (const uint64_t n : {0ull, 1ull, 7ull, 1000ull, 100000ull}) {
		SCOPED_TRACE("blocks " + std::to_string(n));
		std::unique_ptr<std::atomic<int>[]> one = zeroed(n);
		block_claim claims;
		team.run([&](int) { claims.each(n, [&](uint64_t b) { one[b]++; }); });
		// The same claim again after a reset, in batches of 3 (the last one short).
		std::unique_ptr<std::atomic<int>[]> batched = zeroed(n);
		std::atomic<int> outside(0);
		claims.reset();
		team.run([&](int) {
			claims.each_batch(n, 3, [&](uint64_t first, uint64_t end) {
				if (first >= end || end > n || end - first > 3) outside++;
				for (uint64_t b = first; b < end; b++) batched[b]++;
			});
		});
		// And through the team's helper.
		std::unique_ptr<std::atomic<int>[]> helped = zeroed(n);
		on_claimed_blocks(team, n, [&](uint64_t b) { helped[b]++; });
		EXPECT_EQ(outside, 0);
		uint64_t not_once = 0;
		for (uint64_t b = 0; b < n; b++) not_once += one[b] != 1 || batched[b] != 1 || helped[b] != 1;
		EXPECT_EQ(not_once, 0u);
	}
}

// Stages of 0, 1, 3 and 200 items: every item runs once, a stage's close
// runs once, after all its items and before any item of the next stage,
// whatever member finishes it. The sequence is reset and run again.
TEST(StageSequence, StagesRunInOrderEachItemAndCloseOnce) {
	const std::vector<int> items = {3, 0, 200, 1, 200, 3};
	const size_t n_stage = items.size();
	for (const int n : {1, 2, 5}) {
		SCOPED_TRACE("team of " + std::to_string(n));
		thread_team team(n);
		stage_sequence stages;
		for (int job = 0; job < 20; job++) {
			stages.reset(n_stage);
			std::vector<std::unique_ptr<std::atomic<int>[]>> ran;
			for (size_t s = 0; s < n_stage; s++) ran.push_back(zeroed((size_t)std::max(items[s], 1)));
			std::vector<int> closes(n_stage, 0);
			std::atomic<int> closed(0), early(0), unfinished(0);
			team.run([&](int) {
				for (size_t s = 0; s < n_stage; s++)
					stages.run(s, items[s],
					           [&](int i) {
						           if (closed.load() != (int)s) early++;
						           ran[s][(size_t)i]++;
					           },
					           [&] {
						           for (int i = 0; i < items[s]; i++) unfinished += ran[s][(size_t)i] != 1;
						           closes[s]++;
						           closed++;
					           });
			});
			EXPECT_EQ(early, 0);
			EXPECT_EQ(unfinished, 0);
			for (size_t s = 0; s < n_stage; s++) {
				EXPECT_EQ(closes[s], 1) << "stage " << s;
				for (int i = 0; i < items[s]; i++) ASSERT_EQ(ran[s][(size_t)i], 1) << "stage " << s << " item " << i;
			}
		}
	}
}

// One item held long enough that the members without work sleep until the
// stage closes; the next stage sees what the close wrote.
TEST(StageSequence, MembersWaitingOnALongItemSleepAndWake) {
	thread_team team(4);
	stage_sequence stages;
	stages.reset(2);
	int written = 0;
	std::atomic<int> seen(0);
	team.run([&](int) {
		stages.run(0, 1, [&](int) { sleep_past_the_spin(); }, [&] { written = 42; });
		stages.run(1, 4, [&](int) { seen += written; }, [] {});
	});
	EXPECT_EQ(seen, 4 * 42);
}
