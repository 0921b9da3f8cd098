// What a failed run leaves: no cut output under an output's name (regular
// files only are ever removed), the log with its ERROR; and outputs that
// cannot carry an index: a FIFO, a device too full for the index.
#include "e2e.h"
#include "run_files.h"
#include "staged_file.h"
#include "program_runs.h"

#include <gtest/gtest.h>

#include <memory>

#include <sys/stat.h>
#include <sys/types.h>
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

// Each output staged as a program stages it: nothing under its name until
// it is published, an earlier file there unchanged until then.
TEST(StagedFiles, AppearUnderTheirNamesOnlyWhenPublished) {
	e2e::scratch_dir dir;
	ASSERT_EQ(mkdir(dir.path("sub").c_str(), 0755), 0);
	struct output_case {
		std::string name;
		std::string before;  // "": absent; "link:<target>": a symbolic link; "fifo"; else the content
		mode_t mode;         // of the file before, 0 for none
	};
	const std::vector<output_case> cases = {
	    {"new.bcf", "", 0},
	    {"old.bcf", "an earlier run's", 0640},
	    {"dangling.bcf", "link:sub/target.bcf", 0},  // the link stays, its target is made
	    {"to_old.bcf", "link:sub/old_target.bcf", 0600},
	    {"fifo.bcf", "fifo", 0},
	};
	e2e::write_file(dir.path("sub/old_target.bcf"), "an earlier run's");
	ASSERT_EQ(chmod(dir.path("sub/old_target.bcf").c_str(), 0600), 0);
	const mode_t mask = umask(022);
	std::vector<std::unique_ptr<staged_file>> files;
	for (const output_case& c : cases) {
		SCOPED_TRACE(c.name);
		const std::string path = dir.path(c.name);
		if (c.before == "fifo") ASSERT_EQ(mkfifo(path.c_str(), 0644), 0);
		else if (c.before.rfind("link:", 0) == 0) ASSERT_EQ(symlink(c.before.substr(5).c_str(), path.c_str()), 0);
		else if (!c.before.empty()) {
			e2e::write_file(path, c.before);
			ASSERT_EQ(chmod(path.c_str(), c.mode), 0);
		}
		if (c.before == "fifo") continue;  // written directly: opening waits for a reader
		files.emplace_back(new staged_file(path));
		staged_file& f = *files.back();
		EXPECT_TRUE(f.staged());
		const int fd = f.open();
		ASSERT_GE(fd, 0);
		ASSERT_EQ(write(fd, "whole", 5), 5);
		close(fd);
		const std::string temporary = f.path();
		EXPECT_EQ(temporary.substr(temporary.rfind('/') + 1, 1), ".") << "hidden";
		EXPECT_TRUE(e2e::has(temporary, "." + std::to_string(getpid()) + ".tmp")) << temporary;
		f.finish();
	}
	// A file discarded leaves nothing; one never finished goes with its object.
	{
		staged_file gone(dir.path("discarded.bcf"));
		ASSERT_GE(gone.open(), 0);
		gone.discard();
		staged_file dropped(dir.path("dropped.bcf"));
		ASSERT_GE(dropped.open(), 0);
	}
	EXPECT_FALSE(e2e::file_exists(dir.path("discarded.bcf")));
	EXPECT_FALSE(e2e::file_exists(dir.path("dropped.bcf")));
	// Before publishing: the earlier files as they were, nothing new.
	EXPECT_FALSE(e2e::file_exists(dir.path("new.bcf")));
	EXPECT_EQ(e2e::read_file(dir.path("old.bcf")), "an earlier run's");
	EXPECT_EQ(e2e::read_file(dir.path("sub/old_target.bcf")), "an earlier run's");
	EXPECT_FALSE(e2e::file_exists(dir.path("sub/target.bcf")));

	publish_outputs();
	umask(mask);
	for (const output_case& c : cases) {
		if (c.before == "fifo") continue;
		SCOPED_TRACE(c.name);
		const std::string path = dir.path(c.name);
		EXPECT_EQ(e2e::read_file(path), "whole");
		struct stat st;
		ASSERT_EQ(lstat(path.c_str(), &st), 0);
		EXPECT_EQ(S_ISLNK(st.st_mode), c.before.rfind("link:", 0) == 0) << "the user's link is kept";
		ASSERT_EQ(stat(path.c_str(), &st), 0);
		EXPECT_EQ(st.st_mode & 07777, c.mode ? c.mode : 0644) << "as creating it would give, or as it was";
	}
	// Nothing else: no temporary left beside the outputs.
	EXPECT_EQ(program_runs::files_in(dir.path("sub")), (std::vector<std::string>{"old_target.bcf", "target.bcf"}));
	EXPECT_EQ(program_runs::files_in(dir.dir),
	          (std::vector<std::string>{"dangling.bcf", "fifo.bcf", "new.bcf", "old.bcf", "sub", "to_old.bcf"}));
}

// The files an end removes: every temporary, files written in place only when
// the run failed, and those only while they are the files written.
TEST(StagedFiles, AnEndRemovesTheRunsTemporaries) {
	e2e::scratch_dir dir;
	staged_file output(dir.path("out.bcf"));
	ASSERT_GE(output.open(), 0);
	ASSERT_EQ(mkdir(dir.path("tmp").c_str(), 0755), 0);
	register_run_file(dir.path("tmp"), run_file_kind::temporary_folder);
	e2e::write_file(dir.path("tmp/0.csi"), "index");
	register_run_file(dir.path("tmp/0.csi"), run_file_kind::temporary_file);
	e2e::write_file(dir.path("in_place.bcf"), "cut");
	register_run_file(dir.path("in_place.bcf"), run_file_kind::in_place);
	e2e::write_file(dir.path("replaced.bcf"), "cut");
	register_run_file(dir.path("replaced.bcf"), run_file_kind::in_place);
	e2e::write_file(dir.path("other"), "someone else's");
	ASSERT_EQ(rename(dir.path("other").c_str(), dir.path("replaced.bcf").c_str()), 0);

	remove_run_files(false);
	EXPECT_EQ(program_runs::files_in(dir.dir), (std::vector<std::string>{"in_place.bcf", "replaced.bcf"}));
	remove_run_files(true);
	EXPECT_EQ(program_runs::files_in(dir.dir), std::vector<std::string>{"replaced.bcf"});
	EXPECT_EQ(e2e::read_file(dir.path("replaced.bcf")), "someone else's");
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
		// The earlier file stays as it was, and nothing else is left beside it.
		EXPECT_EQ(e2e::shell("cat '" + dir.path(output) + "'").out, "an earlier run's");
		for (const std::string& name : program_runs::files_in(dir.dir)) EXPECT_NE(name[0], '.') << name;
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
