// Moments that memory or thread limits bring, forced by the fault-injection
// library at a chosen call instead of hoped for under a limit: a record copy
// cut short in an encoding thread, each thread start of each program that
// starts threads, and an allocator that aborts when memory runs out.
#include "memory_fault_runs.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>

using program_runs::program_case;

namespace {

const int workers = 8;  // runs at once (the tests' PROCESSORS)

bool sanitized() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
	return true;
#endif
	return getenv("ASAN_OPTIONS") || getenv("TSAN_OPTIONS");
}

bool is_temporary(const std::string& name) {
	return name[0] == '.' && name.size() > 4 && name.compare(name.size() - 4, 4, ".tmp") == 0;
}

}  // namespace

// VESTRIX_phase --thread 4 encodes records in three threads, a batch of 768
// at a time, while the main thread writes the batch before: the copy of a
// record comes out cut short in the first batch (nothing written yet), in the
// middle (a batch being written), and last.
TEST(ForcedFaults, RecordCutShortInAnEncodingThreadEndsInAnError) {
	if (sanitized()) GTEST_SKIP() << "a sanitizer's runtime must come first among preloaded libraries";
	e2e::scratch_dir dir;
	const e2e::simulated sim = e2e::simulate(dir, "--reference-samples 60 --target-samples 6 --sites 3000 "
	                                              "--length 1500000 --depth 2 --seed 21");
	ASSERT_EQ(sim.exit_code, 0) << sim.out << sim.err;
	const program_case phase{"VESTRIX_phase", {"--input", sim.target, "--reference", sim.reference, "--map", sim.map,
	                                           "--input-region", "chr20:1-1500000", "--output-region",
	                                           "chr20:1-1500000", "--seed", "3", "--thread", "4", "--output",
	                                           "OUT/p.bcf"}};
	const e2e::result count = program_runs::run_in(dir.path("count"), phase, 0, memory_fault_runs::with_fault("count:1"));
	ASSERT_EQ(count.exit_code, 0) << count.out << count.err;
	const long copies = memory_fault_runs::counted(count, "copies");
	ASSERT_GT(copies, 1536) << "three batches at least";
	for (const long n : {1L, copies / 2, copies}) {
		SCOPED_TRACE("copy " + std::to_string(n) + " of " + std::to_string(copies));
		const std::string folder = dir.path("cut_" + std::to_string(n));
		const e2e::result r = program_runs::run_in(folder, phase, 0, memory_fault_runs::with_fault("copy:" + std::to_string(n)));
		EXPECT_TRUE(e2e::has(r.err, "memory_faults: a record copy made to fail")) << r.err;
		EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
		const std::string error = memory_fault_runs::last_line(r, "ERROR: ");
		EXPECT_TRUE(e2e::has(error, "ERROR: Not enough memory to encode the record [") &&
		            e2e::has(error, "] of file [" + folder + "/p.bcf]"))
		    << r.out;
		EXPECT_EQ(program_runs::files_in(folder), std::vector<std::string>());
	}
}

// Every thread start of each program that starts threads (its own team,
// htslib's pools and the thread htslib gives each file) fails in turn: the
// run ends with an ERROR naming the threads and nothing under the output's
// name, or goes on with fewer threads, says so, and writes the plain run's
// output. Never a hang: htslib waits for ever for a file's thread that did
// not start (the run's time-out turns a hang into a failure).
TEST(ForcedFaults, EveryThreadThatCannotStartEndsInAnErrorOrFewerThreads) {
	if (sanitized()) GTEST_SKIP() << "a sanitizer's runtime must come first among preloaded libraries";
	e2e::scratch_dir dir;
	std::vector<program_case> threaded;
	for (const program_case& c : program_runs::every_program(dir))
		if (std::find(c.args.begin(), c.args.end(), "--thread") != c.args.end()) threaded.push_back(c);
	EXPECT_EQ(threaded.size(), 5u) << "phase, chunk, ligate, sample and concordance start threads";
	const std::vector<memory_fault_runs::fault_sweep> sweeps = memory_fault_runs::sweep_calls(
	    dir, threaded, 1, "threads", [](long k) { return "thread:" + std::to_string(k); }, "", workers);
	for (const memory_fault_runs::fault_sweep& s : sweeps)
		for (long k = 1; k <= s.calls; k++) {
			SCOPED_TRACE(s.c.program + ", thread start " + std::to_string(k) + " of " + std::to_string(s.calls) +
			             " failing");
			const e2e::result& r = s.runs[k - 1];
			EXPECT_TRUE(e2e::has(r.err, "memory_faults: a thread start made to fail")) << r.err;
			if (r.exit_code == 0) {
				EXPECT_TRUE(e2e::has(memory_fault_runs::last_line(r, "WARNING: "), " htslib threads asked ")) << r.out;
				EXPECT_EQ(program_runs::outputs_in(s.folder(k)), s.plain);
				continue;
			}
			EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
			EXPECT_TRUE(e2e::has(memory_fault_runs::last_line(r, "ERROR: "), " threads")) << r.out;
			EXPECT_EQ(program_runs::files_in(s.folder(k)), std::vector<std::string>()) << r.out;
		}
}

// An allocator whose policy is to abort when memory runs out (mimalloc does,
// inside operator new): each allocation of at least 64 kB of a run on one
// thread aborts in turn. The abort is the allocator's end and stays one; it
// leaves at most a temporary, never a file cut under an output's name.
TEST(ForcedFaults, AnAllocatorThatAbortsLeavesNothingCutUnderAnOutputsName) {
	if (sanitized()) GTEST_SKIP() << "a sanitizer's runtime must come first among preloaded libraries";
	// Behind the faults when installed (scripts/install_deps.sh): the allocator whose policy this is.
	const std::string mimalloc = "/usr/lib/x86_64-linux-gnu/libmimalloc.so.2";
	const std::string behind = e2e::file_exists(mimalloc) ? mimalloc : "";
	static const long least_bytes = 65536;
	e2e::scratch_dir dir;
	const std::vector<program_case> cases = memory_fault_runs::every_program_on_one_thread(dir);
	ASSERT_FALSE(cases.empty());
	const std::vector<memory_fault_runs::fault_sweep> sweeps = memory_fault_runs::sweep_calls(
	    dir, cases, least_bytes, "allocations",
	    [](long k) { return "abort:" + std::to_string(k) + ":" + std::to_string(least_bytes); }, behind, workers);
	int temporaries_left = 0;
	for (const memory_fault_runs::fault_sweep& s : sweeps)
		for (long k = 1; k <= s.calls; k++) {
			SCOPED_TRACE(s.c.program + ", allocation " + std::to_string(k) + " of " + std::to_string(s.calls) +
			             " aborting");
			const e2e::result& r = s.runs[k - 1];
			if (r.exit_code == 0) {
				EXPECT_EQ(program_runs::outputs_in(s.folder(k)), s.plain);
				continue;
			}
			EXPECT_EQ(r.exit_code, 128 + SIGABRT) << r.out << r.err;
			// What is under an output's name is the whole output (the abort came
			// after it was put in place); a temporary may be left beside it.
			for (const auto& found : program_runs::outputs_in(s.folder(k))) {
				if (is_temporary(found.first)) {
					temporaries_left++;
					continue;
				}
				ASSERT_TRUE(s.plain.count(found.first)) << found.first;
				EXPECT_EQ(found.second, s.plain.at(found.first)) << found.first;
			}
		}
	// Aborts came while outputs were being written.
	EXPECT_GT(temporaries_left, 0);
}
