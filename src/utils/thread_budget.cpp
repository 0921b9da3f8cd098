#include "thread_budget.h"

#include "memory_guard.h"
#include "run_end.h"
#include "verbose.h"

#include <dlfcn.h>
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

namespace {

// Room kept beside the threads measured: what the run allocates between the
// measure and htslib's start of its threads.
const int spare_threads = 2;
// The least stack htslib gives a worker of its thread pools.
const size_t pool_worker_stack = (size_t)3 << 20;

struct probe {
	std::mutex mutex;
	std::condition_variable changed;
	bool released = false;
	std::atomic<int> without_memory{0};
};

void* hold_until_released(void* arg) {
	probe* p = static_cast<probe*>(arg);
	// A preloaded allocator sets a thread up at its first allocation (a block
	// that nothing read would be dropped by the compiler): a thread that gets
	// none is of no use.
	void* volatile block = malloc(64);
	if (!block) p->without_memory++;
	{
		std::unique_lock<std::mutex> lock(p->mutex);
		p->changed.wait(lock, [p] { return p->released; });
	}
	free(block);
	return nullptr;
}

// Under an address-space limit (ulimit -v): how many threads leave room for
// their stacks, the blocks they work on and the rest of the run, beside the
// threads of the pool's files; the run's own allocations come after the
// threads have started, and a compressing thread short of memory writes a
// broken block.
int threads_with_room(int wanted, int files) {
	struct rlimit limit;
	if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return wanted;
	long pages = 0;
	if (FILE* statm = fopen("/proc/self/statm", "r")) {
		if (fscanf(statm, "%ld", &pages) != 1) pages = 0;
		fclose(statm);
	}
	size_t stack = 8 << 20;
	pthread_attr_t attr;
	if (pthread_getattr_default_np(&attr) == 0) {
		pthread_attr_getstacksize(&attr, &stack);
		pthread_attr_destroy(&attr);
	}
	const long long per_thread = (long long)stack + (4LL << 20), reserve = 32LL << 20;
	const long long left = (long long)limit.rlim_cur - (long long)pages * sysconf(_SC_PAGESIZE) - reserve;
	const long long fit = left > 0 ? std::max(0LL, left / per_thread - files) : 0;
	return (int)std::min<long long>(wanted, fit);
}

using create_fn = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
std::atomic<create_fn> next_create{nullptr};
// Where htslib is loaded, once watched.
std::atomic<void*> htslib_base{nullptr};

bool called_from_htslib(void* caller) {
	Dl_info info;
	void* base = htslib_base.load();
	return base && dladdr(caller, &info) && info.dli_fbase == base;
}

struct htslib_thread {
	void* (*start)(void*);
	void* arg;
};

// An htslib thread that gives up for want of memory returns with errno
// ENOMEM (its own). The allocator sets a thread up at its first allocation,
// and may leave ENOMEM behind from a reserve it could not get even when it
// serves the block: that comes first, then errno is cleared.
void* run_htslib_thread(void* given) {
	const htslib_thread t = *static_cast<htslib_thread*>(given);
	free(given);
	void* volatile first = malloc(64);
	free(first);
	errno = 0;
	void* result = t.start(t.arg);
	if (errno == ENOMEM) out_of_memory_now();
	return result;
}

}  // namespace

// Every thread start of the process comes here (the programs' own, the C++
// library's, htslib's), then goes on to the C library's.
extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*start)(void*), void* arg) {
	create_fn next = next_create.load();
	if (!next) {
		next = (create_fn)dlsym(RTLD_NEXT, "pthread_create");
		next_create.store(next);
	}
	const bool htslib = called_from_htslib(__builtin_return_address(0));
	htslib_thread* watched = htslib ? static_cast<htslib_thread*>(malloc(sizeof(htslib_thread))) : nullptr;
	if (watched) *watched = {start, arg};
	const int status = watched ? next(thread, attr, run_htslib_thread, watched) : next(thread, attr, start, arg);
	if (status == 0) return 0;
	free(watched);
	if (htslib)
		end_failed_run_now({"Failed to start one of the htslib threads (", strerror(status), ") at step: ",
		                    vrb.current_step_text(), ": try fewer with --thread"});
	return status;
}

void end_run_when_htslib_threads_fail() {
	Dl_info info;
	void* any = dlsym(RTLD_DEFAULT, "hts_version");
	if (any && dladdr(any, &info)) htslib_base.store(info.dli_fbase);
}

std::pair<int, int> threads_that_start(int workers, int files) {
	probe p;
	std::vector<pthread_t> started;
	started.reserve((size_t)std::max(0, workers + files));
	// htslib's pool workers get a stack of at least 3 MB, a file's own thread
	// the default one.
	pthread_attr_t worker;
	pthread_attr_init(&worker);
	size_t stack = 0;
	if (pthread_attr_getstacksize(&worker, &stack) == 0 && stack < pool_worker_stack)
		pthread_attr_setstacksize(&worker, pool_worker_stack);
	int n_workers = 0, n_files = 0;
	for (; n_workers < workers; n_workers++) {
		pthread_t t;
		if (pthread_create(&t, &worker, hold_until_released, &p) != 0) break;
		started.push_back(t);
	}
	pthread_attr_destroy(&worker);
	for (; n_workers == workers && n_files < files; n_files++) {
		pthread_t t;
		if (pthread_create(&t, nullptr, hold_until_released, &p) != 0) break;
		started.push_back(t);
	}
	{
		std::lock_guard<std::mutex> lock(p.mutex);
		p.released = true;
	}
	p.changed.notify_all();
	for (pthread_t t : started) pthread_join(t, nullptr);
	return {std::max(0, n_workers - p.without_memory.load()), n_files};
}

int threads_that_fit(int wanted, int files, const std::string& what) {
	if (wanted <= 0) return wanted;
	int fit = threads_with_room(wanted, files);
	while (fit > 0) {
		const std::pair<int, int> started = threads_that_start(fit + spare_threads, files);
		if (started.first == fit + spare_threads && started.second == files) break;
		// A file's thread that did not start takes a worker's room.
		fit = std::max(0, std::min(fit - 1, started.first - spare_threads - (files - started.second)));
	}
	if (fit == wanted) return wanted;
	const std::string going_on = ": going on with " + (fit ? std::to_string(fit) : std::string("none"));
	struct rlimit limit;
	if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
		vrb.warning("The address-space limit (ulimit -v) leaves room for " + std::to_string(fit) + " of the " +
					std::to_string(wanted) + " htslib threads asked " + what + going_on);
	else
		vrb.warning("Only " + std::to_string(fit) + " of the " + std::to_string(wanted) + " htslib threads asked " +
					what + " could start" + going_on);
	return fit;
}
