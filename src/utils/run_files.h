#ifndef VESTRIX_RUN_FILES_H
#define VESTRIX_RUN_FILES_H

#include <signal.h>

#include <string>

// The files a run makes that are not whole yet, so that every end the run
// sees removes them: a failure, a stop signal, an exit that never put them
// into place. The list is read by signal handlers: it only grows, and it is
// walked without a lock or an allocation.

struct run_file;

enum class run_file_kind {
	temporary_file,    // removed at every end, unless kept
	temporary_folder,  // the same, once its files are gone (register them after it)
	in_place,          // an output written under its own name: removed (emptied where its folder
	                   // forbids that) when the run fails, and only while it is still the file
	                   // it was when registered
};

// A new entry, not in the list yet: everything that allocates is done here,
// outside a run_file_change.
run_file* new_run_file(const std::string& path, run_file_kind kind);
// Puts it in the list. No allocation: may be called inside a run_file_change.
void add_run_file(run_file* f);
// The path of an entry, which may be changed in place before it is added
// (mkdtemp fills in its own name).
char* run_file_path(run_file* f);
// new_run_file and add_run_file at once. A temporary is registered before
// it is created, so that no end between the two can leave it.
run_file* register_run_file(const std::string& path, run_file_kind kind);

// The file is no longer the run's to remove: a temporary renamed into
// place, or one that turned out to be another's. No allocation.
void keep_run_file(run_file* f);
// Removes what the end leaves: a temporary now, an output written in place
// now that it is cut.
void remove_run_file(run_file* f);

// Removes the run's temporaries and, when it failed, its outputs written in
// place, once the changes in progress in other threads are done; from then
// on no new change starts. Async-signal-safe.
void remove_run_files(bool failed);

// Held while the run creates, registers, renames or removes one of its
// files: the stop signals wait in this thread, and an end that starts in
// another waits for the change to be done, so that no end falls between
// creating a file and registering it, or between renaming a temporary and
// keeping it. What runs inside must be a few system calls: no allocation,
// nothing that can end the run, nothing that can block for long (opening a
// FIFO blocks until a reader comes: FIFOs are opened outside).
class run_file_change {
public:
	run_file_change();
	~run_file_change();
	run_file_change(const run_file_change&) = delete;
	run_file_change& operator=(const run_file_change&) = delete;

private:
	sigset_t saved;
};

// The signals that end a run from outside it, as a set for sigprocmask.
const sigset_t& stop_signal_set();

#endif
