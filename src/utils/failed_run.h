#ifndef VESTRIX_FAILED_RUN_H
#define VESTRIX_FAILED_RUN_H

#include <initializer_list>
#include <string>

// How a run that fails ends, whatever failed: its outputs and temporary
// files are removed, the ERROR goes to the screen and the log, and the
// program exits with code 1. The first failure reports; one that comes from
// another thread meanwhile waits for the exit.

// The message writer's fatal error (verbose::error) ends here.
[[noreturn]] void end_failed_run(const std::string& message);

// The same without allocating, the message given in pieces: for a failure
// with no memory left, in a signal handler, or before main has started.
[[noreturn]] void end_failed_run_now(std::initializer_list<const char*> message);

// The log, once open, for the failures that may not allocate.
void keep_log_for_failures(const std::string& name);

// Called first thing in main: from here on, a library that ends the process
// with an exit code other than 0 ends a failed run, and TERM and INT end the
// run like a failure (its outputs and temporary files removed, a line in the
// log), then as the signal would have.
void install_failure_handlers();

// Waits for the exit when another thread is ending the run (its crash would
// be no more than a consequence). Async-signal-safe.
void wait_if_another_thread_ends_the_run();

// The message writer (vrb) has been built, or destroyed: only while it
// stands can end_failed_run report through it.
void message_writer_built(bool standing);
bool message_writer_ready();

#endif
