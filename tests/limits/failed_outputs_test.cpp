// What a failed run leaves: no cut output under an output's name (regular
// files only are ever removed), the log with its ERROR; and outputs that
// cannot carry an index: a FIFO, a device too full for the index.
#include "e2e.h"
#include "output_registry.h"
#include "program_runs.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// A phased chunk file as VESTRIX_phase writes it, indexed.
std::string phased_file(const e2e::scratch_dir& dir) {
	const e2e::simulated sim = e2e::simulate(dir, "--reference-samples 40 --target-samples 4 --sites 300 "
	                                              "--length 150000 --seed 5");
	EXPECT_EQ(sim.exit_code, 0) << sim.out << sim.err;
	const std::string phased = dir.path("phased.bcf");
	const e2e::result r = e2e::phase(sim, phased, e2e::phase_options("chr20:1-150000", "", {"--seed", "3"}));
	EXPECT_EQ(r.exit_code, 0) << r.out;
	EXPECT_EQ(e2e::shell("bcftools index -f '" + phased + "'").exit_code, 0);
	return phased;
}

struct indexing_case {
	std::string program;
	std::vector<std::string> args;  // the output comes after
};

std::vector<indexing_case> indexing_programs(const e2e::scratch_dir& dir, const std::string& phased) {
	e2e::write_file(dir.path("chunks.txt"), phased + "\n");
	return {{"VESTRIX_ligate", {"--input", dir.path("chunks.txt"), "--thread", "2"}},
	        {"VESTRIX_sample", {"--input", phased, "--solve", "--thread", "2"}}};
}

std::string quoted(const std::vector<std::string>& words) {
	std::string text;
	for (const std::string& w : words) text += " '" + w + "'";
	return text;
}

}  // namespace

// Each output is registered as a program does, right after opening it.
TEST(OutputRegistry, AFailedRunRemovesOnlyTheFilesItOpened) {
	e2e::scratch_dir dir;
	ASSERT_EQ(mkdir(dir.path("sub").c_str(), 0755), 0);
	struct output_case {
		std::string name;
		std::string before;  // "": absent; "link:<target>": a symbolic link; "fifo"; else the content
		std::string after;   // what comes after the opening: "replaced", "" nothing
		bool removed;        // the file opened is gone
	};
	const std::vector<output_case> cases = {
	    {"new.bcf", "", "", true},
	    {"old.bcf", "an earlier run's", "", true},
	    {"dangling.bcf", "link:sub/target.bcf", "", true},  // the link stays, the file made through it goes
	    {"to_old.bcf", "link:sub/old_target.bcf", "", true},
	    {"replaced.bcf", "", "replaced", false},  // another process's file since
	    {"fifo.bcf", "fifo", "", false},
	};
	e2e::write_file(dir.path("sub/old_target.bcf"), "an earlier run's");
	for (const output_case& c : cases) {
		const std::string path = dir.path(c.name);
		if (c.before == "fifo") ASSERT_EQ(mkfifo(path.c_str(), 0644), 0);
		else if (c.before.rfind("link:", 0) == 0) ASSERT_EQ(symlink(c.before.substr(5).c_str(), path.c_str()), 0);
		else if (!c.before.empty()) e2e::write_file(path, c.before);
		if (c.before != "fifo") e2e::write_file(path, "cut");  // opened and written by the run
		register_output(path);
		if (c.after == "replaced") {
			e2e::write_file(dir.path("other"), "someone else's");
			ASSERT_EQ(rename(dir.path("other").c_str(), path.c_str()), 0);
		}
	}
	register_output("/dev/null");
	// An earlier run's file the run did not get to open is not the run's.
	e2e::write_file(dir.path("untouched.bcf"), "an earlier run's");
	// More outputs than any program writes: none is forgotten.
	for (int i = 0; i < 100; i++) {
		e2e::write_file(dir.path("many" + std::to_string(i)), "cut");
		register_output(dir.path("many" + std::to_string(i)));
	}
	// An index being built by a library: whatever stands at its place.
	e2e::write_file(dir.path("new.bcf.csi"), "cut");
	expect_output(dir.path("new.bcf.csi"));
	// A temporary file of the run goes at every end, a success too.
	ASSERT_EQ(mkdir(dir.path("tmp").c_str(), 0755), 0);
	register_temporary(dir.path("tmp"), true);
	e2e::write_file(dir.path("tmp/0.csi"), "index");
	register_temporary(dir.path("tmp/0.csi"), false);

	remove_run_files(false);
	EXPECT_FALSE(e2e::file_exists(dir.path("tmp")));
	EXPECT_TRUE(e2e::file_exists(dir.path("new.bcf")));

	remove_run_files(true);
	for (const output_case& c : cases) {
		SCOPED_TRACE(c.name);
		const std::string path = dir.path(c.name);
		struct stat st;
		if (c.before.rfind("link:", 0) == 0) {
			EXPECT_EQ(lstat(path.c_str(), &st), 0) << "the user's link is kept";
			EXPECT_EQ(e2e::file_exists(dir.path(c.before.substr(5))), !c.removed);
		} else {
			EXPECT_EQ(lstat(path.c_str(), &st) == 0, !c.removed);
		}
	}
	EXPECT_EQ(e2e::read_file(dir.path("replaced.bcf")), "someone else's");
	EXPECT_EQ(e2e::read_file(dir.path("untouched.bcf")), "an earlier run's");
	EXPECT_TRUE(e2e::file_exists("/dev/null"));
	EXPECT_FALSE(e2e::file_exists(dir.path("many0")));
	EXPECT_FALSE(e2e::file_exists(dir.path("many99")));
	EXPECT_FALSE(e2e::file_exists(dir.path("new.bcf.csi")));
}

// A run that stops after it started writing: the output goes, the log stays.
TEST(FailedRuns, LeaveNoOutputButTheLog) {
	e2e::scratch_dir dir;
	const std::string phased = phased_file(dir);
	const std::string damaged = dir.path("damaged.bcf");
	ASSERT_EQ(e2e::shell("bcftools view '" + phased + "' | awk -F'\\t' -v OFS='\\t' '!/^#/ && ++n == 250 "
	                     "{ sub(/:[0-9]+$/, \":-5\", $10) } 1' | bcftools view -Ob -o '" + damaged +
	                     "' && bcftools index '" + damaged + "'")
	              .exit_code,
	          0);
	for (std::string output : {"out.bcf", "out.vcf.gz", "out.vcf"}) {
		SCOPED_TRACE(output);
		e2e::write_file(dir.path(output), "an earlier run's");
		const e2e::result r = e2e::run("VESTRIX_sample", {"--input", damaged, "--solve", "--output", dir.path(output),
		                                                  "--log", dir.path("run.log")});
		EXPECT_EQ(r.exit_code, 1);
		EXPECT_TRUE(e2e::has(e2e::strip_ansi(r.out), "ERROR: FORMAT/HS of sample [")) << r.out;
		EXPECT_FALSE(e2e::file_exists(dir.path(output)));
		EXPECT_TRUE(e2e::has(e2e::read_file(dir.path("run.log")), "\nERROR: FORMAT/HS of sample ["));
	}
}

// A FIFO output is written whole, without an index and with a warning; the
// index would be built by reading the FIFO again, waiting for ever.
TEST(UnindexedOutputs, FifoOutputIsWrittenWithoutAnIndex) {
	e2e::scratch_dir dir;
	const std::string phased = phased_file(dir);
	const std::string records = e2e::bcftools_query(phased, "%POS\\n");
	for (const indexing_case& c : indexing_programs(dir, phased)) {
		SCOPED_TRACE(c.program);
		const std::string fifo = dir.path(c.program + ".fifo"), copy = dir.path(c.program + ".bcf");
		ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
		std::vector<std::string> args = c.args;
		args.insert(args.end(), {"--output", fifo});
		const e2e::result r = e2e::shell("timeout 60 cat '" + fifo + "' > '" + copy + "' & timeout 60 '" +
		                                 e2e::program_path(c.program) + "'" + quoted(args) + "; code=$?; wait; exit $code");
		EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
		EXPECT_TRUE(e2e::has(e2e::strip_ansi(r.out), "WARNING: The output [" + fifo +
		                                                 "] is not a regular file: it is written without an index"))
		    << r.out;
		EXPECT_EQ(e2e::bcftools_query(copy, "%POS\\n"), records);
		EXPECT_FALSE(e2e::file_exists(fifo + ".csi"));
	}
}

// A device with room for the output and not for its index: the output is
// kept, with the warning, and no cut index is left to pass for a finished one.
TEST(UnindexedOutputs, IndexWithoutRoomIsRemoved) {
	// htslib leaks the index file that it fails to close, which a sanitizer reports.
	if (getenv("ASAN_OPTIONS")) GTEST_SKIP() << "htslib's leak on a failed index";
	if (e2e::shell("unshare -m sh -c 'mount -t tmpfs -o size=8k tmpfs /mnt'").exit_code != 0)
		GTEST_SKIP() << "no private mount (needs root)";
	e2e::scratch_dir dir;
	const std::string phased = phased_file(dir);
	for (const indexing_case& c : indexing_programs(dir, phased)) {
		SCOPED_TRACE(c.program);
		std::vector<std::string> args = c.args;
		args.insert(args.end(), {"--output", dir.path(c.program + ".bcf")});
		ASSERT_EQ(e2e::run(c.program, args).exit_code, 0);
		struct stat st;
		ASSERT_EQ(stat(dir.path(c.program + ".bcf").c_str(), &st), 0);
		// Every page of the device taken by the output: the index is created and stays empty.
		const long kb = (st.st_size + 4095) / 4096 * 4;
		const std::string mnt = dir.path(c.program + "_mnt");
		ASSERT_EQ(mkdir(mnt.c_str(), 0755), 0);
		args.back() = mnt + "/out.bcf";
		const e2e::result r = e2e::shell("unshare -m sh -c 'mount -t tmpfs -o size=" + std::to_string(kb) + "k tmpfs " +
		                                 mnt + " && \"$0\" \"$@\"; code=$?; cp " + mnt + "/out.bcf " + mnt +
		                                 ".bcf; ls " + mnt + " > " + mnt + ".list; exit $code' '" +
		                                 e2e::program_path(c.program) + "'" + quoted(args));
		EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
		EXPECT_TRUE(e2e::has(e2e::strip_ansi(r.out), "WARNING: Problem building the index for the output file."))
		    << r.out;
		EXPECT_EQ(e2e::read_file(mnt + ".list"), "out.bcf\n");
		EXPECT_EQ(e2e::bcftools_query(mnt + ".bcf", "%POS\\n"), e2e::bcftools_query(phased, "%POS\\n"));
	}
}

// The user's link to an output not written yet, on a device that fills: the
// run fails, the cut file it wrote through the link goes, the link stays.
TEST(FailedRuns, OutputThroughALinkOnAFullDeviceGoesAndTheLinkStays) {
	// htslib leaks the file that it fails to close, which a sanitizer reports.
	if (getenv("ASAN_OPTIONS")) GTEST_SKIP() << "htslib's leak on a failed close";
	if (e2e::shell("unshare -m sh -c 'mount -t tmpfs -o size=8k tmpfs /mnt'").exit_code != 0)
		GTEST_SKIP() << "no private mount (needs root)";
	e2e::scratch_dir dir;
	const std::vector<program_runs::program_case> cases = program_runs::every_program(dir);
	ASSERT_FALSE(cases.empty());
	for (program_runs::program_case c : cases) {
		if (c.program != "VESTRIX_phase" && c.program != "VESTRIX_ligate" && c.program != "VESTRIX_sample" &&
		    c.program != "VESTRIX_snparray")
			continue;
		SCOPED_TRACE(c.program);
		const std::string mnt = dir.path(c.program + "_full"), link = dir.path(c.program + ".bcf");
		ASSERT_EQ(mkdir(mnt.c_str(), 0755), 0);
		ASSERT_EQ(symlink((mnt + "/x.bcf").c_str(), link.c_str()), 0);
		for (std::string& a : c.args)
			if (a.rfind("OUT/", 0) == 0) a = link;
		// The device full before the run: the output is created, and not one block of it fits.
		const e2e::result r = e2e::shell("unshare -m sh -c 'mount -t tmpfs -o size=8k tmpfs " + mnt + " && (cat /dev/zero > " +
		                                 mnt + "/filler) 2>/dev/null; \"$0\" \"$@\"; code=$?; ls " + mnt + " > " + mnt +
		                                 ".list; exit $code' '" + e2e::program_path(c.program) + "'" + quoted(c.args));
		EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
		EXPECT_TRUE(e2e::has(e2e::strip_ansi(r.out), "\nERROR: ")) << r.out;
		struct stat st;
		EXPECT_EQ(lstat(link.c_str(), &st), 0);
		EXPECT_TRUE(S_ISLNK(st.st_mode));
		EXPECT_EQ(e2e::read_file(mnt + ".list"), "filler\n");
	}
}
