// Every program under the allocators that clusters and container images
// preload for speed gives the bytes of a plain run: the programs leave the
// process's allocator to the platform.
#include "program_runs.h"

#include <gtest/gtest.h>

using program_runs::program_case;

TEST(PreloadedAllocators, EveryProgramGivesThePlainRunsOutputs) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
	GTEST_SKIP() << "a sanitizer replaces the allocator itself";
#endif
	if (getenv("ASAN_OPTIONS") || getenv("TSAN_OPTIONS")) GTEST_SKIP() << "sanitizer run";
	const std::string lib = "/usr/lib/x86_64-linux-gnu/";
	// jemalloc is installed with the test dependencies; the others when present.
	const std::vector<std::string> allocators = {lib + "libjemalloc.so.2", lib + "libtcmalloc_minimal.so.4",
	                                             lib + "libmimalloc.so.2"};
	ASSERT_TRUE(e2e::file_exists(allocators[0])) << "libjemalloc2 is a test dependency";
	e2e::scratch_dir dir;
	const std::vector<program_case> cases = program_runs::every_program(dir);
	ASSERT_FALSE(cases.empty());
	for (const program_case& c : cases) {
		SCOPED_TRACE(c.program);
		const std::string plain = dir.path(c.program);
		const e2e::result r = program_runs::run_in(plain, c);
		ASSERT_EQ(r.exit_code, 0) << r.out;
		const std::map<std::string, std::string> expected = program_runs::outputs_in(plain);
		for (const std::string& allocator : allocators) {
			if (!e2e::file_exists(allocator)) continue;
			SCOPED_TRACE(allocator);
			const std::string folder = plain + "_" + allocator.substr(lib.size());
			const e2e::result p = program_runs::run_in(folder, c, 0, {"LD_PRELOAD=" + allocator});
			EXPECT_EQ(p.exit_code, 0) << p.out << p.err;
			EXPECT_EQ(program_runs::outputs_in(folder), expected);
			const e2e::result help =
			    program_runs::run_in(folder + "_help", {c.program, {"--help"}}, 0, {"LD_PRELOAD=" + allocator});
			EXPECT_EQ(help.exit_code, 0) << help.out << help.err;
		}
	}
}
