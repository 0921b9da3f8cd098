#ifndef VESTRIX_TESTS_PROGRAM_RUNS_H
#define VESTRIX_TESTS_PROGRAM_RUNS_H

// One run of each of the seven programs on small inputs made for it, and
// what a user compares of their outputs.
#include "e2e.h"

#include <map>
#include <string>
#include <vector>

namespace program_runs {

struct program_case {
	std::string program;
	std::vector<std::string> args;  // OUT/ stands for the folder of the outputs
};

// Makes the inputs in dir; empty when they could not be made (a test failure is recorded).
std::vector<program_case> every_program(const e2e::scratch_dir& dir);

// Runs c with its outputs in folder (created), under an address-space limit
// in kB (0: none) and with the environment settings env (NAME=value), within
// a time-out that turns a hang into a failure.
e2e::result run_in(const std::string& folder, const program_case& c, long limit = 0,
                   const std::vector<std::string>& env = {});

// The files of a folder by name, with what a user compares: the records of a
// VCF/BCF (its header holds the run's date), the bytes of a report; an index
// only exists.
std::map<std::string, std::string> outputs_in(const std::string& folder);

// The names of the files of a folder, sorted.
std::vector<std::string> files_in(const std::string& folder);

}  // namespace program_runs

#endif
