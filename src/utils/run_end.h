#ifndef VESTRIX_RUN_END_H
#define VESTRIX_RUN_END_H

#include <initializer_list>

// How a run ends when it does not succeed, whatever ended it: its
// temporaries (and the outputs it writes in place) are removed, one line
// goes to the log and the screen, and the process exits with code 1, or by
// the signal that stopped it. The first end wins; another that comes
// meanwhile, from any thread, waits for it.

// Makes the calling thread the one that ends the run; a thread that comes
// second waits for the exit. The stop signals wait in this thread until the
// end is in the log (end_logged).
void claim_run_end();
// The end's line is in the log (or there is no log): a stop signal that
// arrives from now on ends the process at once, whatever the end is doing.
void end_logged();

// Whether an end has been claimed, by any thread.
bool run_end_claimed();

// A failure that may not allocate (no memory left, a signal handler, the
// message writer not standing): the whole end, the message given in pieces.
[[noreturn]] void end_failed_run_now(std::initializer_list<const char*> message);

// The log, once open, for the ends that may not allocate.
void keep_log_for_failures(const char* name);

// Called by a program's start: TERM, INT, HUP, QUIT and PIPE end the run
// (files removed, "Stopped by signal <NAME>" in the log, and on the screen
// when it takes it without waiting), then as the signal would; a signal the
// caller ignores stays ignored. XFSZ is ignored: a write past the file-size
// limit (ulimit -f) fails, and the run reports it as an error.
void install_stop_signal_handlers();

// Waits for the exit when another thread is ending the run (its crash would
// be no more than a consequence). Async-signal-safe.
void wait_if_another_thread_ends_the_run();

#endif
