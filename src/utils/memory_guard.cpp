#include "memory_guard.h"

#include "output_registry.h"
#include "verbose.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

// Room for the fatal message and the exit, given back when memory runs out.
std::atomic<void*> reserve{nullptr};
std::atomic<bool> armed{false};
// The message writer is usable: main has started.
std::atomic<bool> writer_ready{false};

[[noreturn]] void ran_out() {
	// Before main (the static objects) or a second failure while reporting
	// the first: a fixed text, nothing allocated.
	static thread_local bool reporting = false;
	if (reporting || !writer_ready.load()) {
		static const char at_start[] = "\nERROR: Not enough memory at start-up\n", again[] = "\nERROR: Not enough memory\n";
		const bool started = writer_ready.load();
		remove_outputs_of_failed_run();
		if (write(STDOUT_FILENO, started ? again : at_start, started ? sizeof(again) - 1 : sizeof(at_start) - 1) < 0)
			_exit(1);
		_exit(1);
	}
	reporting = true;
	free(reserve.exchange(nullptr));
	out_of_memory("at step: " + vrb.current_step());
}

void new_failed() { ran_out(); }

}  // namespace

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VESTRIX_SANITIZER_MALLOC 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define VESTRIX_SANITIZER_MALLOC 1
#endif
#endif

#ifndef VESTRIX_SANITIZER_MALLOC
// malloc, calloc and realloc of the whole process come here (htslib included)
// and go on to the C library's own allocator; a failure, once the guard is
// installed, is fatal before the caller can take the null pointer for a buffer.
extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t n, size_t size);
void* __libc_realloc(void* p, size_t size);

void* malloc(size_t size) {
	void* p = __libc_malloc(size);
	if (!p && size && armed.load(std::memory_order_relaxed)) ran_out();
	return p;
}

void* calloc(size_t n, size_t size) {
	void* p = __libc_calloc(n, size);
	if (!p && n && size && armed.load(std::memory_order_relaxed)) ran_out();
	return p;
}

void* realloc(void* old, size_t size) {
	void* p = __libc_realloc(old, size);
	if (!p && size && armed.load(std::memory_order_relaxed)) ran_out();
	return p;
}
}
#endif

// Armed before the static objects of the program are built, which allocate too.
__attribute__((constructor(101))) static void arm_memory_guard() {
	reserve.store(malloc(1 << 20));
	std::set_new_handler(new_failed);
	armed.store(true);
}

void install_memory_guard() { writer_ready.store(true); }

void out_of_memory(const std::string& what) {
	vrb.error("Not enough memory " + what + " (ask for fewer threads or a smaller region, or allow more memory)");
}
