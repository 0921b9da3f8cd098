#ifndef VESTRIX_THREAD_BUDGET_H
#define VESTRIX_THREAD_BUDGET_H

#include <string>
#include <utility>

// How many of the wanted htslib worker threads can start now, beside the
// thread that htslib gives each of the pool's files (files): under an
// address-space limit no more than leave room for their work, and never more
// than start when tried, each taking what its allocator gives a thread,
// since htslib does not check that a file's own thread started and would
// wait for it for ever. A warning says what gets fewer (what: "to read ..."); the run
// goes on with them. 0 or fewer asked: as asked.
int threads_that_fit(int wanted, int files, const std::string& what);

// How many of `workers` threads with the stack of htslib's pool workers,
// then of `files` threads with the default stack, start at once (each
// holding a block of its allocator until all have started; a worker that
// gets none counts as not started); the files' threads are tried only when
// every worker started.
std::pair<int, int> threads_that_start(int workers, int files);

// htslib starts a thread of its own for each file it gives a pool and goes
// on without checking that it started, and that thread gives up when memory
// runs out in it: either way the file would wait for it for ever (or htslib
// aborts). Once called (by the program's start), a thread that htslib fails
// to start ends the run with an error naming the step, and one of its
// threads that ends with errno ENOMEM ends the run out of memory.
void end_run_when_htslib_threads_fail();

#endif
