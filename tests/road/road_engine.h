#ifndef VESTRIX_TESTS_ROAD_ENGINE_H
#define VESTRIX_TESTS_ROAD_ENGINE_H

// The workflow engine on the road, its settings passed as words with no shell
// between, so that the tests can hand it any text.
#include "e2e.h"

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#ifndef VESTRIX_SOURCE_DIR
#error "VESTRIX_SOURCE_DIR must be defined"
#endif

namespace road {

inline std::string snakemake_path() {
	static const std::string path = [] {
		std::string p = e2e::shell("command -v snakemake").out;
		return p.substr(0, p.find('\n'));
	}();
	return path;
}

// snakemake in workdir with the built programs and the given KEY=VALUE settings.
inline e2e::result engine(const std::string& workdir, const std::vector<std::string>& config, int cores = 2,
						  const std::vector<std::string>& engine_options = {}) {
	std::vector<std::string> args = {"--snakefile", std::string(VESTRIX_SOURCE_DIR) + "/workflow/Snakefile",
									 "--directory", workdir, "--cores", std::to_string(cores)};
	args.insert(args.end(), engine_options.begin(), engine_options.end());
	args.insert(args.end(), {"--config", "bin=" + e2e::program_path("")});
	args.insert(args.end(), config.begin(), config.end());
	return e2e::run(snakemake_path(), args);
}

// Settings of small chunks for simulated regions of a few hundred kb.
inline std::vector<std::string> small_chunks() {
	return {"window_size=100000", "window_count=100", "buffer_size=20000", "buffer_count=20"};
}

// scripts/run_road.sh on the small example with the built programs (or those of bin).
inline std::string road_command(const std::string& out, const std::string& more = "", const std::string& bin = "") {
	return "bash '" + std::string(VESTRIX_SOURCE_DIR) + "/scripts/run_road.sh' --small --no-setup --bin '" +
		   (bin.empty() ? e2e::program_path("") : bin) + "' --out '" + out + "' --cores 4 " + more;
}

// Chunk index of every phasing job the engine started, and of those it finished,
// read from its screen output.
struct phase_jobs {
	std::set<std::string> started, finished;
};

inline phase_jobs phase_jobs_of(const std::string& engine_output) {
	phase_jobs jobs;
	std::map<std::string, std::string> chunk_of_job;
	std::set<std::string> finished_jobs;
	std::string job, rule;
	for (const std::string& line : e2e::lines(engine_output)) {
		std::string l = line.substr(std::min(line.find_first_not_of(' '), line.size()));
		if (l.rfind("rule ", 0) == 0 || l.rfind("localrule ", 0) == 0 || l.rfind("checkpoint ", 0) == 0) {
			rule = l.substr(l.find(' ') + 1);
			job.clear();
		} else if (l.rfind("jobid: ", 0) == 0) {
			job = l.substr(7);
		} else if (l.rfind("wildcards: ", 0) == 0 && rule == "phase:") {
			size_t at = l.find("idx=");
			if (at != std::string::npos) chunk_of_job[job] = l.substr(at + 4, l.find(',', at) - at - 4);
		} else if (l.rfind("Finished job ", 0) == 0) {
			finished_jobs.insert(l.substr(13, l.size() - 14));
		}
	}
	for (const auto& [id, chunk] : chunk_of_job) {
		jobs.started.insert(chunk);
		if (finished_jobs.count(id)) jobs.finished.insert(chunk);
	}
	return jobs;
}

}  // namespace road

#endif
