#include "memory_guard.h"

#include "run_end.h"
#include "verbose.h"

#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <stdexcept>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VESTRIX_SANITIZER_SIGNALS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define VESTRIX_SANITIZER_SIGNALS 1
#endif
#endif

namespace {

// Room for the fatal message and the exit, given back when memory runs out.
std::atomic<void*> reserve{nullptr};
std::terminate_handler next_handler = nullptr;
const char hint[] = " (ask for fewer threads or a smaller region, or allow more memory)";

[[noreturn]] void ran_out() {
	// A second failure while this thread reports the first.
	static thread_local bool reporting = false;
	if (reporting || !verbose::standing()) out_of_memory_now();
	reporting = true;
	free(reserve.exchange(nullptr));
	try {
		out_of_memory("at step: " + vrb.current_step());
	} catch (...) {
		out_of_memory_now();
	}
}

// An exception that nothing caught, or one thrown out of a noexcept function;
// none when even the exception could not be allocated.
void on_terminate() {
	const int cause = errno;
	std::exception_ptr thrown = std::current_exception();
	if (!thrown && cause == ENOMEM) ran_out();
	if (thrown) {
		try {
			std::rethrow_exception(thrown);
		} catch (const std::bad_alloc&) {
			ran_out();
		} catch (const std::length_error&) {
			// A container asked for more elements than memory can index.
			ran_out();
		} catch (...) {
		}
	}
	if (next_handler) next_handler();
	std::abort();
}

#ifndef VESTRIX_SANITIZER_SIGNALS
// htslib reads through some of the buffers it fails to get (the fields that
// bcf_update_format encodes, a record bcf_copy copies). Any other crash
// happens as it would have.
void on_crash(int sig, siginfo_t* info, void*) {
	const int cause = errno;
	wait_if_another_thread_ends_the_run();
	if (cause == ENOMEM) out_of_memory_now();
	// Without its handler, a fault happens again on return; a signal sent by
	// kill is sent again.
	signal(sig, SIG_DFL);
	if (info->si_code <= 0) raise(sig);
	errno = cause;
}
#endif

// A library that ends the process itself: htslib does (exit code 1 and a
// line of its own) when it cannot grow some of its buffers.
void on_process_exit(int status, void*) {
	// The run's own ends exit through here too.
	if (status == 0 || run_end_claimed()) return;
	if (errno == ENOMEM) out_of_memory_now();
	end_failed_run_now({"A library ended the run at step: ", vrb.current_step_text()});
}

}  // namespace

void arm_memory_guard() {
	reserve.store(malloc(1 << 20));
	next_handler = std::set_terminate(on_terminate);
#ifndef VESTRIX_SANITIZER_SIGNALS
	// A sanitizer reports crashes itself.
	for (int sig : {SIGSEGV, SIGBUS}) {
		struct sigaction crash = {};
		crash.sa_sigaction = on_crash;
		crash.sa_flags = SA_SIGINFO;
		sigaction(sig, &crash, nullptr);
	}
#endif
#ifdef __GLIBC__
	on_exit(on_process_exit, nullptr);
#endif
#ifdef M_ARENA_MAX
	// Under an address-space limit: each thread of the C library's allocator
	// would get an arena of its own, reserving 64 MB of it up front; two serve
	// the run's threads. Without a limit the arenas cost nothing and spare
	// the threads waiting on each other. A preloaded allocator ignores this.
	struct rlimit limit;
	if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) mallopt(M_ARENA_MAX, 2);
#endif
#ifdef __GLIBC__
	pthread_attr_t attr;
	size_t stack = 0;
	if (pthread_getattr_default_np(&attr) == 0) {
		if (pthread_attr_getstacksize(&attr, &stack) == 0 && stack > thread_stack_bytes &&
			pthread_attr_setstacksize(&attr, thread_stack_bytes) == 0)
			pthread_setattr_default_np(&attr);
		pthread_attr_destroy(&attr);
	}
#endif
}

void out_of_memory(const std::string& what) { vrb.error("Not enough memory " + what + hint); }

void out_of_memory_now() {
	// Static storage: empty before the message writer is built, the last step after it is gone.
	const char* step = vrb.current_step_text();
	end_failed_run_now({"Not enough memory at step: ", *step ? step : "start-up", hint});
}

void call_failed(const std::string& message, int error) {
	if (error == ENOMEM) out_of_memory("at step: " + vrb.current_step());
	vrb.error(message + limit_reached(error));
}

std::string limit_reached(int error) {
	switch (error) {
	case ENOSPC:
	case EDQUOT: return std::string(" (") + strerror(error) + ")";
	case EFBIG: return std::string(" (") + strerror(error) + ": the file-size limit, ulimit -f)";
	default: return "";
	}
}
