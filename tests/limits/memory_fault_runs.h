#ifndef VESTRIX_TESTS_MEMORY_FAULT_RUNS_H
#define VESTRIX_TESTS_MEMORY_FAULT_RUNS_H

// Runs of the programs with the fault-injection library of tests/faults
// preloaded: one chosen call fails, at the same moment in every run.
#include "program_runs.h"

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace memory_fault_runs {

// The environment of a run whose call chosen by trigger fails (see
// tests/faults/memory_faults.cpp), with another library preloaded behind the
// faults when given.
std::vector<std::string> with_fault(const std::string& trigger, const std::string& behind = "");

// What the library counted in a run ("allocations", "threads" or "copies"),
// -1 when it did not report.
long counted(const e2e::result& r, const std::string& what);

// The same program with --thread n.
program_runs::program_case with_threads(program_runs::program_case c, int n);

// Every program's case (program_runs::every_program) on one thread: its
// calls come in the same order in every run.
std::vector<program_runs::program_case> every_program_on_one_thread(const e2e::scratch_dir& dir);

// Runs every job, `workers` at a time; the results in the order of the jobs.
std::vector<e2e::result> run_all(const std::vector<std::function<e2e::result()>>& jobs, int workers);

// A sweep over one kind of call of a program: its run without faults, the
// calls of the kind that the library counts in it, then one run per call
// with that call failing.
struct fault_sweep {
	program_runs::program_case c;
	std::string base;                          // the folder of the run without faults
	std::map<std::string, std::string> plain;  // its outputs
	long calls = 0;
	std::vector<e2e::result> runs;             // the run with call k failing at runs[k - 1]
	std::string folder(long k) const { return base + "_" + std::to_string(k); }
};

// A sweep of each case (its folders under dir, named by the program): the
// calls counted with trigger "count:<least>" (counted: "allocations" or
// "threads"), then the runs with trigger(k), `workers` at a time. A case
// whose plain or counting run fails is a test failure, and left out.
std::vector<fault_sweep> sweep_calls(const e2e::scratch_dir& dir, const std::vector<program_runs::program_case>& cases,
                                     long least, const std::string& counted,
                                     const std::function<std::string(long)>& trigger, const std::string& behind,
                                     int workers);

// The last line of standard output that starts with prefix ("ERROR: "), empty for none.
std::string last_line(const e2e::result& r, const std::string& prefix);

}  // namespace memory_fault_runs

#endif
