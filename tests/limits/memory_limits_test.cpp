// Every program under an address-space limit (ulimit -v), from the smallest
// that lets it start up to one where it succeeds: either a complete output,
// or exit code 1 with an ERROR naming what ran out and no file left under the
// output's name; never a signal, an abort or a hang.
#include "program_runs.h"

#include <gtest/gtest.h>

using program_runs::program_case;

TEST(MemoryLimits, EveryProgramEndsInACompleteOutputOrAnErrorWithoutOutput) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
	GTEST_SKIP() << "a sanitizer's shadow memory does not fit under the limits";
#endif
	if (getenv("ASAN_OPTIONS") || getenv("TSAN_OPTIONS")) GTEST_SKIP() << "sanitizer run";
	e2e::scratch_dir dir;
	const std::vector<program_case> cases = program_runs::every_program(dir);
	ASSERT_FALSE(cases.empty());
	for (const program_case& c : cases) {
		SCOPED_TRACE(c.program);
		const std::string base = dir.path(c.program);
		const e2e::result free_run = program_runs::run_in(base, c);
		ASSERT_EQ(free_run.exit_code, 0) << free_run.out;
		const std::map<std::string, std::string> complete = program_runs::outputs_in(base);
		ASSERT_FALSE(complete.empty());

		// Each run under a limit: a complete output, or an ERROR naming what
		// ran out and nothing under the output's name.
		auto succeeds_under = [&](long limit) {
			SCOPED_TRACE("ulimit -v " + std::to_string(limit));
			const std::string folder = base + "_" + std::to_string(limit);
			const e2e::result r = program_runs::run_in(folder, c, limit);
			if (r.exit_code == 0) {
				EXPECT_EQ(program_runs::outputs_in(folder), complete);
				return true;
			}
			EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
			std::string error;
			for (const std::string& line : e2e::lines(e2e::strip_ansi(r.out)))
				if (line.rfind("ERROR: ", 0) == 0) error = line;
			EXPECT_TRUE(e2e::has(error, "ERROR: Not enough memory") || e2e::has(error, " threads") ||
			            e2e::has(error, "Cannot allocate memory"))
			    << r.out << r.err;
			EXPECT_EQ(program_runs::files_in(folder), std::vector<std::string>()) << r.out;
			return false;
		};
		// The smallest limit that lets the program start (its help answered),
		// then limits between it and one that suffices, halving the gap: they
		// close in on the least the run needs, where it runs out at its last
		// and largest steps (the writing among them).
		const program_case help{c.program, {"--help"}};
		long low = 1000, high = 400000;
		while (high - low > 500) {
			const long mid = (low + high) / 2;
			(program_runs::run_in(base + "_help", help, mid).exit_code == 0 ? high : low) = mid;
		}
		low = high;
		high = low + 400000;
		ASSERT_TRUE(succeeds_under(high));
		while (high - low > 500 && !HasFailure()) {
			const long mid = (low + high) / 2;
			(succeeds_under(mid) ? high : low) = mid;
		}
	}
}
