/*
 * Supplies the platform side of waiting: a spin pause, and sleeping and waking through the Linux
 * futex, or a plain yield elsewhere.
 */
#include "waitable_word.h"

#include <climits>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
void waitable_word::spin_pause() { _mm_pause(); }
#else
void waitable_word::spin_pause() {}
#endif

static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t), "the futex word is the atomic itself");

#ifdef __linux__
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>
// The kernel returns at once if the word no longer equals value. It can also return early, on a
// signal for instance, so wait_until() tests again in a loop.
void waitable_word::sleep_while_equal(uint32_t value) {
	syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAIT_PRIVATE, value, nullptr, nullptr, 0);
}
static void wake_sleepers(std::atomic<uint32_t>& word) {
	syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}
#else
#include <thread>
// Never really sleeps, so wake_sleepers() has nothing to do here.
void waitable_word::sleep_while_equal(uint32_t) { std::this_thread::yield(); }
static void wake_sleepers(std::atomic<uint32_t>&) {}
#endif

void waitable_word::publish(uint32_t value) {
	// Store first, then look for sleepers; a waiter counts itself first, then reads the word. In
	// that sequentially consistent order at least one side sees the other, so no wake-up is lost.
	word.store(value, std::memory_order_seq_cst);
	if (sleepers.load(std::memory_order_seq_cst) > 0) wake_sleepers(word);
}
