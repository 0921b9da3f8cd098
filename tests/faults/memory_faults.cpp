// Fault injection for tests: preloaded (LD_PRELOAD) into a real program, or
// linked into a test, it makes one chosen call fail the way running out of
// memory or of threads makes it fail, so that a test can force that moment
// every time instead of hoping a limit lands on it. It does nothing unless
// VESTRIX_MEMORY_FAULT, read by this library alone, names a trigger:
//   copy:N       the N-th bcf_copy made in a thread other than the main one
//                comes out cut short, as a failed allocation leaves it
//                (errno ENOMEM)
//   thread:N     the N-th pthread_create fails with EAGAIN (those made while
//                htslib builds an index are not counted)
//   malloc:N:S   the N-th allocation of at least S bytes (malloc, calloc,
//                realloc, posix_memalign, aligned_alloc) returns null, errno
//                ENOMEM
//   thread-malloc:K:N:S  the same, counting only the allocations made in the
//                thread that the K-th pthread_create started
//   abort:N:S    the N-th allocation of at least S bytes raises SIGABRT, as an
//                allocator whose policy is to abort does
//   count:S      nothing fails
// With any trigger, a run that exits normally writes on standard error
// "memory_faults: allocations <a> threads <t> copies <c>": the calls counted
// (allocations of at least S bytes; 1 byte for copy: and thread:), so that a
// test can sweep N over every one of them. A call made to fail writes where
// it was called from on standard error, for the test's report.
#include <dlfcn.h>
#include <errno.h>
#include <execinfo.h>
#include <htslib/vcf.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>

namespace {

enum trigger { none, copy, thread, fail_allocation, fail_thread_allocation, abort_allocation, count_only };

trigger chosen = none;
long nth = 0, nth_thread = 0;
// Set in the thread whose allocations thread-malloc: counts.
__thread bool in_chosen_thread __attribute__((tls_model("initial-exec"))) = false;
size_t least = 1;
std::atomic<long> allocations{0}, threads{0}, copies{0};

using malloc_fn = void* (*)(size_t);
using calloc_fn = void* (*)(size_t, size_t);
using realloc_fn = void* (*)(void*, size_t);
using free_fn = void (*)(void*);
using memalign_fn = int (*)(void**, size_t, size_t);
using aligned_fn = void* (*)(size_t, size_t);
using create_fn = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
using copy_fn = bcf1_t* (*)(bcf1_t*, bcf1_t*);

malloc_fn real_malloc = nullptr;
calloc_fn real_calloc = nullptr;
realloc_fn real_realloc = nullptr;
free_fn real_free = nullptr;
memalign_fn real_posix_memalign = nullptr;
aligned_fn real_aligned_alloc = nullptr;
create_fn real_pthread_create = nullptr;
using index_fn = int (*)(const char*, const char*, int, int);
std::atomic<index_fn> real_index_build{nullptr};
std::atomic<bool> building_index{false};
std::atomic<copy_fn> real_bcf_copy{nullptr};

// What dlsym allocates while the real functions are looked up: never freed.
alignas(16) char early[16384];
size_t early_used = 0;
std::atomic<int> state{0};  // 0: not set up, 1: setting up, 2: ready

bool from_early(void* p) { return (char*)p >= early && (char*)p < early + sizeof(early); }

void* early_block(size_t n) {
	n = (n + 15) & ~(size_t)15;
	if (early_used + n > sizeof(early)) return nullptr;
	void* p = early + early_used;
	early_used += n;
	return p;
}

void read_trigger() {
	const char* text = getenv("VESTRIX_MEMORY_FAULT");
	if (!text) return;
	const char* colon = strchr(text, ':');
	if (!colon) return;
	const size_t name = (size_t)(colon - text);
	char* end = nullptr;
	const long first = strtol(colon + 1, &end, 10);
	const long second = *end == ':' ? strtol(end + 1, &end, 10) : 1;
	const long third = *end == ':' ? strtol(end + 1, nullptr, 10) : 1;
	auto is = [&](const char* word) { return strlen(word) == name && strncmp(text, word, name) == 0; };
	if (is("copy")) chosen = copy, nth = first;
	else if (is("thread")) chosen = thread, nth = first;
	else if (is("malloc")) chosen = fail_allocation, nth = first, least = (size_t)second;
	else if (is("thread-malloc")) chosen = fail_thread_allocation, nth_thread = first, nth = second, least = (size_t)third;
	else if (is("abort")) chosen = abort_allocation, nth = first, least = (size_t)second;
	else if (is("count")) chosen = count_only, least = (size_t)first;
	if (least < 1) least = 1;
}

void set_up() {
	int expected = 0;
	if (!state.compare_exchange_strong(expected, 1)) {
		// Another thread sets up: the process is starting, this is rare and short.
		while (state.load() != 2) {}
		return;
	}
	real_malloc = (malloc_fn)dlsym(RTLD_NEXT, "malloc");
	real_calloc = (calloc_fn)dlsym(RTLD_NEXT, "calloc");
	real_realloc = (realloc_fn)dlsym(RTLD_NEXT, "realloc");
	real_free = (free_fn)dlsym(RTLD_NEXT, "free");
	real_posix_memalign = (memalign_fn)dlsym(RTLD_NEXT, "posix_memalign");
	real_aligned_alloc = (aligned_fn)dlsym(RTLD_NEXT, "aligned_alloc");
	real_pthread_create = (create_fn)dlsym(RTLD_NEXT, "pthread_create");
	read_trigger();
	state.store(2);
	// backtrace loads what it needs at its first call: not at the failure.
	void* frames[2];
	if (chosen != none) backtrace(frames, 2);
}

bool ready() {
	if (state.load(std::memory_order_acquire) == 2) return true;
	if (state.load() == 0) set_up();
	return state.load() == 2;
}

void show_caller(const char* what) {
	char line[96];
	const int n = snprintf(line, sizeof(line), "memory_faults: %s made to fail, called from:\n", what);
	if (n > 0 && write(STDERR_FILENO, line, (size_t)n) < 0) return;
	void* frames[24];
	backtrace_symbols_fd(frames, backtrace(frames, 24), STDERR_FILENO);
}

bool main_thread() { return syscall(SYS_gettid) == getpid(); }

// Whether the allocation of n bytes fails.
bool fails(size_t n) {
	if (chosen == none || n < least) return false;
	if (chosen == fail_thread_allocation && !in_chosen_thread) return false;
	const long k = ++allocations;
	if (k != nth || chosen == copy || chosen == thread || chosen == count_only) return false;
	show_caller("an allocation");
	if (chosen == abort_allocation) raise(SIGABRT);
	return true;
}

void* run_marked(void* p) {
	void** marked = (void**)p;
	void* (*start)(void*) = (void* (*)(void*))marked[0];
	void* arg = marked[1];
	real_free(marked);
	in_chosen_thread = true;
	return start(arg);
}

__attribute__((destructor)) void report() {
	if (chosen == none) return;
	char line[160];
	const int n = snprintf(line, sizeof(line), "memory_faults: allocations %ld threads %ld copies %ld\n",
	                       allocations.load(), threads.load(), copies.load());
	if (n > 0 && write(STDERR_FILENO, line, (size_t)n) < 0) return;
}

}  // namespace

extern "C" {

void* malloc(size_t n) {
	if (!ready()) return early_block(n);
	if (fails(n)) {
		errno = ENOMEM;
		return nullptr;
	}
	return real_malloc(n);
}

void* calloc(size_t count, size_t size) {
	if (!ready()) return early_block(count * size);  // zeroed: static storage, never reused
	if (fails(count * size)) {
		errno = ENOMEM;
		return nullptr;
	}
	return real_calloc(count, size);
}

void* realloc(void* p, size_t n) {
	if (!ready() || from_early(p)) {
		void* q = ready() ? real_malloc(n) : early_block(n);
		if (q && p) {
			// An early block's size is not kept: what lies up to the end of the buffer is copied.
			const size_t room = (size_t)(early + sizeof(early) - (char*)p);
			memcpy(q, p, n < room ? n : room);
		}
		return q;
	}
	if (fails(n)) {
		errno = ENOMEM;
		return nullptr;
	}
	return real_realloc(p, n);
}

void free(void* p) {
	if (!p || from_early(p)) return;
	if (!ready()) return;
	real_free(p);
}

int posix_memalign(void** p, size_t alignment, size_t n) {
	if (!ready()) return ENOMEM;
	if (fails(n)) return ENOMEM;
	return real_posix_memalign(p, alignment, n);
}

void* aligned_alloc(size_t alignment, size_t n) {
	if (!ready()) return nullptr;
	if (fails(n)) {
		errno = ENOMEM;
		return nullptr;
	}
	return real_aligned_alloc(alignment, n);
}

int pthread_create(pthread_t* t, const pthread_attr_t* attr, void* (*start)(void*), void* arg) {
	ready();
	// htslib's index building starts its threads and waits for them inside one
	// call, out of the programs' sight: those starts are not counted.
	if (chosen == none || building_index.load()) return real_pthread_create(t, attr, start, arg);
	const long k = ++threads;
	if (chosen == thread && k == nth) {
		show_caller("a thread start");
		return EAGAIN;
	}
	if (chosen != fail_thread_allocation || k != nth_thread) return real_pthread_create(t, attr, start, arg);
	// The chosen thread starts marked: its start routine and argument ride in a block of its own.
	void** marked = (void**)real_malloc(2 * sizeof(void*));
	if (!marked) return EAGAIN;
	marked[0] = (void*)start;
	marked[1] = arg;
	const int status = real_pthread_create(t, attr, run_marked, marked);
	if (status != 0) real_free(marked);
	return status;
}

int bcf_index_build3(const char* fn, const char* fnidx, int min_shift, int n_threads) {
	if (!real_index_build.load()) real_index_build.store((index_fn)dlsym(RTLD_NEXT, "bcf_index_build3"));
	building_index.store(true);
	const int built = real_index_build.load()(fn, fnidx, min_shift, n_threads);
	building_index.store(false);
	return built;
}

bcf1_t* bcf_copy(bcf1_t* dst, bcf1_t* src) {
	ready();
	// htslib is loaded by now: whoever calls bcf_copy links it.
	if (!real_bcf_copy.load()) real_bcf_copy.store((copy_fn)dlsym(RTLD_NEXT, "bcf_copy"));
	bcf1_t* copied = real_bcf_copy.load()(dst, src);
	if (chosen == none || main_thread() || ++copies != nth || chosen != copy) return copied;
	show_caller("a record copy");
	// The end of the record lost: its sample fields, or its shared ones.
	if (dst->indiv.l > 0) dst->indiv.l /= 2;
	else dst->shared.l /= 2;
	errno = ENOMEM;
	return copied;
}

}  // extern "C"
