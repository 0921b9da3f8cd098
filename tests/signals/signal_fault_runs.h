#ifndef VESTRIX_TESTS_SIGNAL_FAULT_RUNS_H
#define VESTRIX_TESTS_SIGNAL_FAULT_RUNS_H

// Runs a real program with the fault library preloaded
// (tests/faults/signal_faults.cpp), so that a signal, a kill or a pause
// comes at the call the test names, and tells how the run ended: by which
// signal, with which exit code.
#include "program_runs.h"

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace signal_fault_runs {

struct launch {
	std::string program;
	std::vector<std::string> args;
	std::string fault;          // VESTRIX_FAULT; empty: the library is not loaded
	int out_fd = -1;            // the standard output; -1: a file, read into ended::out
	long file_size_limit = 0;   // bytes (ulimit -f), 0: none
	bool unprivileged = false;  // as user and group 65534, through setpriv
	mode_t mask = 022;          // umask
};

struct ended {
	int status = 0;  // as waitpid gives it
	std::string out, err;
	bool by(int sig) const;
	bool exited(int code) const;
	// What a failed expectation shows.
	std::string said() const;
};

struct process {
	pid_t pid = -1;
	std::string out_path, err_path;
};

// The case of program among those of program_runs::every_program.
const program_runs::program_case& case_of(const std::vector<program_runs::program_case>& cases,
                                          const std::string& program);
// A program case with its outputs in folder (created).
launch in_folder(const program_runs::program_case& c, const std::string& folder);

// Starts the program: no signal ignored or blocked, no core dump.
process start(const launch& l);
// Waits for its end. A run that outlives a generous time-out is a hang: it
// is killed and the test fails.
ended finish(const process& p);
ended run(const launch& l);
// Waits until done() holds; false (and a test failure) when the run ended
// first or hung. Reads what comes on drain meanwhile (a pipe's other end).
bool wait_until(const std::function<bool()>& done, const process& p, int drain = -1);
// Until path exists.
bool wait_for(const std::string& path, const process& p, int drain = -1);

// The hidden temporaries (".<name>.<program>.<pid>[.n].tmp") of a folder.
std::vector<std::string> temporaries_in(const std::string& folder);

// How often part is in text.
size_t count(const std::string& text, const std::string& part);

}  // namespace signal_fault_runs

#endif
