// Threads that cannot start, as on a shared machine with a memory limit: a
// program ends with an ERROR naming what failed and exit code 1, or goes on
// with fewer threads and says so, never an abort, a crash or a hang; with one
// thread the same limit leaves room to run.
#include "e2e.h"

#include <gtest/gtest.h>

namespace {

// 8 MB thread stacks and 400 MB of address space: room for a run on one
// thread, not for the stacks of 64.
e2e::result run_under_memory_limit(const std::string& program, std::vector<std::string> args) {
	args.insert(args.begin(), {"-c", "ulimit -s 8192 && ulimit -v 400000 && exec \"$0\" \"$@\"",
	                           e2e::program_path(program)});
	return e2e::run("/bin/bash", args);
}

}  // namespace

TEST(ThreadStart, ThreadsRefusedByAMemoryLimitEndInAnErrorOrAreFewer) {
#if defined(__SANITIZE_ADDRESS__)
	GTEST_SKIP() << "AddressSanitizer's shadow memory does not fit under the limit";
#endif
	e2e::scratch_dir dir;
	const e2e::simulated sim = e2e::simulate(dir, "--reference-samples 60 --target-samples 6 --sites 400 "
	                                              "--length 200000 --depth 2 --seed 21");
	ASSERT_EQ(sim.exit_code, 0) << sim.out << sim.err;
	const std::vector<std::string> phase_args = {"--input", sim.target, "--reference", sim.reference,
	                                             "--map", sim.map, "--input-region", "chr20:1-200000",
	                                             "--output-region", "chr20:1-200000", "--seed", "3"};
	const std::string phased = dir.path("phased.bcf");
	std::vector<std::string> args = phase_args;
	args.insert(args.end(), {"--output", phased, "--thread", "1"});
	const e2e::result alone = run_under_memory_limit("VESTRIX_phase", args);
	ASSERT_EQ(alone.exit_code, 0) << alone.out << alone.err;
	ASSERT_EQ(e2e::shell("bcftools index -f '" + phased + "'").exit_code, 0);
	e2e::write_file(dir.path("chunks.list"), phased + "\n");

	// VESTRIX_phase divides its work by the threads asked for, so it stops;
	// the others hand their threads to htslib and go on with those that fit.
	struct limited {
		std::string program;
		std::vector<std::string> args;
		int exit_code;
		std::string prefix, message;
	};
	std::vector<std::string> phase_many = phase_args;
	phase_many.insert(phase_many.end(), {"--output", dir.path("many.bcf")});
	const std::string fewer = "The address-space limit (ulimit -v) leaves room for ";
	const std::vector<limited> cases = {
	    // Whichever start fails first: the reader's, the team's or the writer's.
	    {"VESTRIX_phase", phase_many, 1, "ERROR: ", " threads"},
	    {"VESTRIX_sample", {"--sample", "--input", phased, "--output", dir.path("sampled.bcf")}, 0, "WARNING: ", fewer},
	    {"VESTRIX_chunk", {"--input", sim.reference, "--region", "chr20", "--output", dir.path("chunks.txt")}, 0,
	     "WARNING: ", fewer},
	    {"VESTRIX_ligate", {"--input", dir.path("chunks.list"), "--output", dir.path("ligated.bcf")}, 0, "WARNING: ",
	     fewer},
	};
	for (const limited& c : cases) {
		SCOPED_TRACE(c.program);
		std::vector<std::string> with_threads = c.args;
		with_threads.insert(with_threads.end(), {"--thread", "64"});
		const e2e::result r = run_under_memory_limit(c.program, with_threads);
		EXPECT_EQ(r.exit_code, c.exit_code) << r.out << r.err;
		std::string said;
		for (const std::string& line : e2e::lines(e2e::strip_ansi(r.out)))
			if (line.rfind(c.prefix, 0) == 0 && said.empty()) said = line;
		EXPECT_TRUE(e2e::has(said, c.message)) << r.out;
	}
}
