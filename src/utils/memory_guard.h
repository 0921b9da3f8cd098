#ifndef VESTRIX_MEMORY_GUARD_H
#define VESTRIX_MEMORY_GUARD_H

#include <cstddef>
#include <string>

// Running out of memory ends the run with one fatal message naming the step
// the run is in. The allocator is the process's own (a preloaded one is
// used as it is); what fails is caught where it shows:
// - an allocation of the program's own (std::bad_alloc thrown and not
//   caught, in any thread) reports through the terminate handler; one that a
//   library recovers from (a nothrow new, a C library malloc) is left to it;
// - htslib reports some failed allocations (checked by the callers, see
//   call_failed), goes on after others, crashing on the null pointer or
//   writing a record cut short, and ends the process itself after others
//   (exit code 1): a crash or an exit right after an allocation failed in
//   the same thread (errno ENOMEM) is reported, and every record copied or
//   written is checked whole (vcf_output.h).
// Armed by the program's start, which also bounds what the process reserves
// beyond what it uses: a thread's stack and, under an address-space limit
// (ulimit -v, a job's vmem), the C library's per-thread malloc arenas take
// address space that the limit counts.

// Installs the handlers above and the bounds; first thing in main.
void arm_memory_guard();

// The default stack size of the threads the process starts (its own and
// htslib's), at most: far more than they use.
constexpr size_t thread_stack_bytes = (size_t)2 << 20;

// Fatal: "Not enough memory " + what, and a hint to ask for less. For an
// allocation that a library reports failed.
[[noreturn]] void out_of_memory(const std::string& what);

// The same naming the step the run is in, without allocating: for a signal
// handler, or with no memory left.
[[noreturn]] void out_of_memory_now();

// Fatal for a library call that failed, given errno read right after it:
// running out of memory when the failure was an allocation (htslib says no
// more), else message, with the reason when a limit of the disk or of the
// file size was reached.
[[noreturn]] void call_failed(const std::string& message, int error);

// " (reason)" for an errno that says a disk or file-size limit was reached
// (ENOSPC, EDQUOT, EFBIG), else empty: what ran out, for write failures.
std::string limit_reached(int error);

#endif
