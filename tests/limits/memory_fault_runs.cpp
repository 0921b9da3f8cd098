#include "memory_fault_runs.h"

#include <atomic>
#include <cstdio>
#include <thread>

#ifndef VESTRIX_MEMORY_FAULTS_LIB
#error "VESTRIX_MEMORY_FAULTS_LIB must be defined"
#endif

namespace memory_fault_runs {

std::vector<std::string> with_fault(const std::string& trigger, const std::string& behind) {
	const std::string preload = std::string(VESTRIX_MEMORY_FAULTS_LIB) + (behind.empty() ? "" : ":" + behind);
	return {"LD_PRELOAD=" + preload, "VESTRIX_MEMORY_FAULT=" + trigger};
}

long counted(const e2e::result& r, const std::string& what) {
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

std::vector<e2e::result> run_all(const std::vector<std::function<e2e::result()>>& jobs, int workers) {
	std::vector<e2e::result> results(jobs.size());
	std::atomic<size_t> next(0);
	std::vector<std::thread> team;
	for (int w = 0; w < workers; w++)
		team.emplace_back([&] {
			for (size_t j; (j = next++) < jobs.size();) results[j] = jobs[j]();
		});
	for (std::thread& t : team) t.join();
	return results;
}

std::string last_line(const e2e::result& r, const std::string& prefix) {
	std::string found;
	for (const std::string& line : e2e::lines(e2e::strip_ansi(r.out)))
		if (line.rfind(prefix, 0) == 0) found = line;
	return found;
}

}  // namespace memory_fault_runs
