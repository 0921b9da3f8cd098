#ifndef VESTRIX_THREAD_BUDGET_H
#define VESTRIX_THREAD_BUDGET_H

#include <set>
#include <string>

// How many of the wanted htslib worker threads can start now, beside the
// thread that htslib gives each of the pool's files (files): under an
// address-space limit no more than leave room for their work, and never more
// than start when tried, each taking what its allocator gives a thread
// (see thread_census). A warning says what gets fewer (what: "to read ..."); the run
// goes on with them. 0 or fewer asked: as asked.
int threads_that_fit(int wanted, int files, const std::string& what);

// Threads started for a measure, then released: how many of `workers`
// threads with the stack of htslib's pool workers, then of `files` threads
// with the default stack, started at once (each holding a block of its
// allocator until all had started; a worker that got none counts as not
// started; the files' threads are tried only when every worker started), and
// the address space the process held before and while they all ran.
struct thread_probe {
	int workers = 0, files = 0;
	long long held_before = 0, held_while_started = 0;
};
thread_probe threads_that_start(int workers, int files);

// The threads of the process as /proc lists them, taken before htslib
// starts threads for a file: htslib starts a thread of its own for each file
// it gives a pool without checking that it started, and the file would then
// wait for it for ever. Threads ending meanwhile do not count; threads that
// other threads start meanwhile do, so a shortfall is never wrongly claimed.
class thread_census {
public:
	thread_census();
	// At least n threads started since the census was taken.
	bool started(int n) const;
	// Fatal, naming what the threads were for, when fewer than n started.
	void expect(int n, const std::string& what) const;

private:
	std::set<long> before;
	static std::set<long> running();
};

#endif
