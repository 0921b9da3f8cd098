/*
 * Runs programs with a preloaded library that makes one chosen call fail, and collects what each
 * run did. A sweep first runs each program plainly, for the outputs to compare with, and once more
 * only counting its calls. It then makes one job for each counted call, and a team of threads
 * works through the jobs of all programs together. The results come back in job order, so each
 * program's runs can be cut out by its count.
 */
#include "memory_fault_runs.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <thread>

#ifndef VESTRIX_MEMORY_FAULTS_LIB
#error "VESTRIX_MEMORY_FAULTS_LIB must be defined"
#endif

namespace memory_fault_runs {

std::vector<std::string> with_fault(const std::string& trigger, const std::string& behind) {
	// The dynamic linker loads preloaded libraries in list order, so the faults library comes
	// before the allocator in behind and its definitions are found first.
	const std::string preload = std::string(VESTRIX_MEMORY_FAULTS_LIB) + (behind.empty() ? "" : ":" + behind);
	return {"LD_PRELOAD=" + preload, "VESTRIX_MEMORY_FAULT=" + trigger};
}

long counted(const e2e::result& r, const std::string& what) {
	// The last report in the error output is the one read; -1 when there is none or it does not
	// parse.
	const size_t at = r.err.rfind("memory_faults: allocations ");
	long allocations, threads, copies;
	if (at == std::string::npos || sscanf(r.err.c_str() + at, "memory_faults: allocations %ld threads %ld copies %ld",
	                                      &allocations, &threads, &copies) != 3)
		return -1;
	return what == "allocations" ? allocations : what == "threads" ? threads : copies;
}

program_runs::program_case with_threads(program_runs::program_case c, int n) {
	for (size_t i = 0; i + 1 < c.args.size(); i++)
		if (c.args[i] == "--thread") c.args[i + 1] = std::to_string(n);
	return c;
}

std::vector<program_runs::program_case> every_program_on_one_thread(const e2e::scratch_dir& dir) {
	std::vector<program_runs::program_case> cases;
	for (const program_runs::program_case& c : program_runs::every_program(dir)) cases.push_back(with_threads(c, 1));
	return cases;
}

std::vector<e2e::result> run_all(const std::vector<std::function<e2e::result()>>& jobs, int workers) {
	std::vector<e2e::result> results(jobs.size());
	std::atomic<size_t> next(0);
	std::vector<std::thread> team;
	for (int w = 0; w < workers; w++)
		team.emplace_back([&] {
			// The atomic increment gives each job to one thread, and each result has its own slot
			// in a vector already at full size, so no lock is needed.
			for (size_t j; (j = next++) < jobs.size();) results[j] = jobs[j]();
		});
	for (std::thread& t : team) t.join();
	return results;
}

std::vector<fault_sweep> sweep_calls(const e2e::scratch_dir& dir, const std::vector<program_runs::program_case>& cases,
                                     long least, const std::string& counted_kind,
                                     const std::function<std::string(long)>& trigger, const std::string& behind,
                                     int workers) {
	std::vector<fault_sweep> sweeps;
	for (const program_runs::program_case& c : cases) {
		fault_sweep s;
		s.c = c;
		s.base = dir.path(c.program);
		const e2e::result plain = program_runs::run_in(s.base, c);
		const e2e::result count =
		    program_runs::run_in(s.base + "_count", c, 0, with_fault("count:" + std::to_string(least), behind));
		s.calls = counted(count, counted_kind);
		// A count of 0 or -1 also fails the test here: a sweep without calls would otherwise pass
		// having checked nothing.
		if (plain.exit_code != 0 || count.exit_code != 0 || s.calls <= 0) {
			ADD_FAILURE() << c.program << ": a run without faults failed\n" << plain.out << count.out << count.err;
			continue;
		}
		s.plain = program_runs::outputs_in(s.base);
		sweeps.push_back(s);
	}
	std::vector<std::function<e2e::result()>> jobs;
	for (const fault_sweep& s : sweeps)
		for (long k = 1; k <= s.calls; k++) {
			const program_runs::program_case c = s.c;
			const std::string folder = s.folder(k);
			const std::vector<std::string> env = with_fault(trigger(k), behind);
			jobs.push_back([c, folder, env] { return program_runs::run_in(folder, c, 0, env); });
		}
	const std::vector<e2e::result> results = run_all(jobs, workers);
	auto next_run = results.begin();
	for (fault_sweep& s : sweeps) {
		// With counts 3 and 2, results 0 to 2 go to the first sweep and 3 to 4 to the second;
		// runs[k - 1] is the run where call k failed.
		s.runs.assign(next_run, next_run + s.calls);
		next_run += s.calls;
	}
	return sweeps;
}

std::string last_line(const e2e::result& r, const std::string& prefix) {
	std::string found;
	for (const std::string& line : e2e::lines(e2e::strip_ansi(r.out)))
		if (line.rfind(prefix, 0) == 0) found = line;
	return found;
}

}  // namespace memory_fault_runs
