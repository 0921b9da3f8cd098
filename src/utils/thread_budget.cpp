#include "thread_budget.h"

#include "verbose.h"

#include <dirent.h>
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
	int arrived = 0;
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
		p->arrived++;
		p->changed.notify_all();
		p->changed.wait(lock, [p] { return p->released; });
	}
	free(block);
	return nullptr;
}

// The address space the process holds, in bytes.
long long address_space() {
	long pages = 0;
	if (FILE* statm = fopen("/proc/self/statm", "r")) {
		if (fscanf(statm, "%ld", &pages) != 1) pages = 0;
		fclose(statm);
	}
	return (long long)pages * sysconf(_SC_PAGESIZE);
}

// Under an address-space limit (ulimit -v): how many threads leave room for
// what a thread takes (its stack, what its allocator reserves for it,
// measured on two threads started for the purpose: a few MB with the C
// library's, tens with some preloaded allocators), the blocks it works on and
// the rest of the run, beside the threads of the pool's files. The run's own
// allocations come after the threads have started, and a thread of htslib
// short of memory leaves the file it serves waiting for ever, or writes a
// broken block.
int threads_with_room(int wanted, int files) {
	struct rlimit limit;
	if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return wanted;
	const thread_probe sample = threads_that_start(2, 0);
	if (sample.workers == 0) return 0;
	const long long taken = std::max<long long>((long long)pool_worker_stack,
												(sample.held_while_started - sample.held_before) / sample.workers);
	const long long per_thread = taken + (4LL << 20), reserve = 32LL << 20;
	const long long left = (long long)limit.rlim_cur - address_space() - reserve;
	const long long fit = left > 0 ? std::max(0LL, left / per_thread - files) : 0;
	return (int)std::min<long long>(wanted, fit);
}

}  // namespace

std::set<long> thread_census::running() {
	std::set<long> ids;
	DIR* tasks = opendir("/proc/self/task");
	if (!tasks) return ids;
	while (dirent* e = readdir(tasks))
		if (e->d_name[0] != '.') ids.insert(atol(e->d_name));
	closedir(tasks);
	return ids;
}

thread_census::thread_census() : before(running()) {}

bool thread_census::started(int n) const {
	// Without /proc nothing can be counted, nor refused.
	if (before.empty()) return true;
	int started = 0;
	for (long id : running()) started += before.count(id) == 0;
	return started >= n;
}

void thread_census::expect(int n, const std::string& what) const {
	if (!started(n))
		vrb.error("Failed to start the htslib threads " + what + ": htslib would wait for them for ever (try fewer "
				  "with --thread, or allow more memory)");
}

thread_probe threads_that_start(int workers, int files) {
	probe p;
	thread_probe result;
	result.held_before = address_space();
	std::vector<pthread_t> started;
	started.reserve((size_t)std::max(0, workers + files));
	// htslib's pool workers get a stack of at least 3 MB, a file's own thread
	// the default one.
	pthread_attr_t worker;
	pthread_attr_init(&worker);
	size_t stack = 0;
	if (pthread_attr_getstacksize(&worker, &stack) == 0 && stack < pool_worker_stack)
		pthread_attr_setstacksize(&worker, pool_worker_stack);
	for (; result.workers < workers; result.workers++) {
		pthread_t t;
		if (pthread_create(&t, &worker, hold_until_released, &p) != 0) break;
		started.push_back(t);
	}
	pthread_attr_destroy(&worker);
	for (; result.workers == workers && result.files < files; result.files++) {
		pthread_t t;
		if (pthread_create(&t, nullptr, hold_until_released, &p) != 0) break;
		started.push_back(t);
	}
	{
		std::unique_lock<std::mutex> lock(p.mutex);
		p.changed.wait(lock, [&] { return p.arrived == (int)started.size(); });
		result.held_while_started = address_space();
		p.released = true;
	}
	p.changed.notify_all();
	for (pthread_t t : started) pthread_join(t, nullptr);
	result.workers = std::max(0, result.workers - p.without_memory.load());
	return result;
}

int threads_that_fit(int wanted, int files, const std::string& what) {
	if (wanted <= 0) return wanted;
	int fit = threads_with_room(wanted, files);
	while (fit > 0) {
		const thread_probe started = threads_that_start(fit + spare_threads, files);
		if (started.workers == fit + spare_threads && started.files == files) break;
		// A file's thread that did not start takes a worker's room.
		fit = std::max(0, std::min(fit - 1, started.workers - spare_threads - (files - started.files)));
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
