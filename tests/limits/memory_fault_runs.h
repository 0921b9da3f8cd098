#ifndef VESTRIX_TESTS_MEMORY_FAULT_RUNS_H
#define VESTRIX_TESTS_MEMORY_FAULT_RUNS_H

// Runs of the programs with the fault-injection library of tests/faults
// preloaded: one chosen call fails, at the same moment in every run.
#include "program_runs.h"

#include <functional>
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

// Runs every job, `workers` at a time; the results in the order of the jobs.
std::vector<e2e::result> run_all(const std::vector<std::function<e2e::result()>>& jobs, int workers);

// The last line of standard output that starts with prefix ("ERROR: "), empty for none.
std::string last_line(const e2e::result& r, const std::string& prefix);

}  // namespace memory_fault_runs

#endif
