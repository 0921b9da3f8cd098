#ifndef VESTRIX_TESTS_ROAD_ENGINE_H
#define VESTRIX_TESTS_ROAD_ENGINE_H

// The workflow engine on the road, its settings passed as words with no shell
// between, so that the tests can hand it any text.
#include "e2e.h"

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

}  // namespace road

#endif
