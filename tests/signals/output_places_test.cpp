// What the real programs leave under an output's name: an earlier file
// unchanged by a run killed while it writes or by another run that fails on
// the same output, the user's link and permission bits kept, and an output
// written in place where its folder takes no new file. (How one output is
// staged is in tests/limits/failed_outputs_test.cpp.)
#include "signal_fault_runs.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>

using signal_fault_runs::case_of;
using signal_fault_runs::ended;
using signal_fault_runs::launch;
using program_runs::program_case;

namespace {

std::string& option(launch& l, const std::string& name) {
	auto at = std::find(l.args.begin(), l.args.end(), name);
	if (at == l.args.end() || at + 1 == l.args.end()) throw std::runtime_error("no " + name);
	return *(at + 1);
}

// The bytes, as they are (read_file decompresses).
std::string bytes(const std::string& path) {
	std::ifstream f(path, std::ios::binary);
	std::ostringstream s;
	s << f.rdbuf();
	return s.str();
}

mode_t mode_of(const std::string& path) {
	struct stat st;
	return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

bool indexed(const std::string& program) { return program == "VESTRIX_ligate" || program == "VESTRIX_sample"; }

std::string base_name(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// A copy of the phased file with a value no program accepts far into it.
std::string damaged_copy(const e2e::scratch_dir& dir) {
	const std::string damaged = dir.path("damaged.bcf");
	EXPECT_EQ(e2e::shell("bcftools view '" + dir.path("phased.bcf") + "' | awk -F'\\t' -v OFS='\\t' '!/^#/ && ++n == "
	                     "250 { sub(/:[0-9]+$/, \":-5\", $10) } 1' | bcftools view -Ob -o '" + damaged +
	                     "' && bcftools index '" + damaged + "'")
	              .exit_code,
	          0);
	return damaged;
}

}  // namespace

// KILL in the middle of the writing: the earlier output (and its index) as
// they were, at most the temporary beside them.
TEST(OutputPlaces, KillDuringTheWritingLeavesTheEarlierFile) {
	e2e::scratch_dir dir;
	const std::vector<program_case> cases = program_runs::every_program(dir);
	ASSERT_FALSE(cases.empty());
	for (const std::string program : {"VESTRIX_phase", "VESTRIX_ligate", "VESTRIX_sample", "VESTRIX_snparray"}) {
		SCOPED_TRACE(program);
		const std::string folder = dir.path(program);
		launch l = signal_fault_runs::in_folder(case_of(cases, program), folder);
		const std::string output = option(l, "--output");
		std::vector<std::string> earlier = {base_name(output)};
		e2e::write_file(output, "an earlier run's output");
		if (indexed(program)) {
			e2e::write_file(output + ".csi", "its index");
			earlier.push_back(base_name(output) + ".csi");
		}
		l.fault = "at=bcf_write:2 do=kill";
		const ended e = signal_fault_runs::run(l);
		EXPECT_TRUE(e.by(SIGKILL)) << e.said();
		EXPECT_EQ(bytes(output), "an earlier run's output");
		if (indexed(program)) {
			EXPECT_EQ(bytes(output + ".csi"), "its index");
		}
		std::vector<std::string> left = program_runs::files_in(folder), temporaries = signal_fault_runs::temporaries_in(folder);
		EXPECT_LE(temporaries.size(), 1u);
		for (const std::string& t : temporaries) {
			EXPECT_EQ(t.rfind("." + base_name(output) + "." + program + ".", 0), 0u) << t;
			left.erase(std::find(left.begin(), left.end(), t));
		}
		EXPECT_EQ(left, earlier);
	}
}

// Run B waits at its first record while run A, on the same output, fails and
// ends; then B finishes: its output and its index are what is left, and they
// match (a region is read through the index).
TEST(OutputPlaces, AFailedRunOnTheSameOutputLeavesTheOtherWhole) {
	e2e::scratch_dir dir;
	const std::vector<program_case> cases = program_runs::every_program(dir);
	ASSERT_FALSE(cases.empty());
	const std::string phased = dir.path("phased.bcf"), damaged = damaged_copy(dir), empty = dir.path("empty.bcf");
	ASSERT_EQ(e2e::shell("bcftools view -h '" + phased + "' | bcftools view -Ob -o '" + empty + "' && bcftools index '" +
	                     empty + "'")
	              .exit_code,
	          0);
	e2e::write_file(dir.path("failing_chunks.txt"), phased + "\n" + empty + "\n");
	for (const std::string program : {"VESTRIX_ligate", "VESTRIX_sample"}) {
		SCOPED_TRACE(program);
		const program_case& c = case_of(cases, program);
		const std::string plain = dir.path(program + "_plain"), folder = dir.path(program);
		ASSERT_EQ(program_runs::run_in(plain, c).exit_code, 0);
		launch b = signal_fault_runs::in_folder(c, folder), a = b;
		const std::string output = option(b, "--output");
		const std::string records = e2e::shell("bcftools view -H '" + plain + "/" + base_name(output) + "'").out;
		ASSERT_FALSE(records.empty());
		// An earlier output with its index, of other records.
		ASSERT_EQ(e2e::shell("bcftools view -r chr20:1-100000 -Oz -o '" + output + "' '" + phased +
		                     "' && bcftools index '" + output + "'")
		              .exit_code,
		          0);
		if (program == "VESTRIX_ligate") option(a, "--input") = dir.path("failing_chunks.txt");
		else option(a, "--input") = damaged;
		const std::string go = dir.path(program + "_go");
		b.fault = "at=bcf_write:1 do=wait:" + go;
		const signal_fault_runs::process running = signal_fault_runs::start(b);
		const bool waiting = signal_fault_runs::wait_for(go + ".waiting", running);
		const ended failed = signal_fault_runs::run(a);
		e2e::write_file(go, "");
		const ended finished = signal_fault_runs::finish(running);
		ASSERT_TRUE(waiting);
		EXPECT_TRUE(failed.exited(1)) << failed.said();
		EXPECT_TRUE(e2e::has(failed.out, "\nERROR: ")) << failed.said();
		EXPECT_TRUE(finished.exited(0)) << finished.said();
		EXPECT_EQ(e2e::shell("bcftools view -H '" + output + "'").out, records);
		const e2e::result region = e2e::shell("bcftools view -H -r chr20 '" + output + "'");
		EXPECT_EQ(region.exit_code, 0) << region.err;
		EXPECT_EQ(region.out, records);
		EXPECT_EQ(program_runs::files_in(folder),
		          (std::vector<std::string>{base_name(output), base_name(output) + ".csi"}));
	}
}

// Every program's outputs: new ones get 0666 less the umask; through a
// symbolic link the link stays and its target is replaced; a file replaced
// keeps its permission bits. Nothing is left beside them.
TEST(OutputPlaces, LinksAndPermissionBitsOfEveryProgram) {
	e2e::scratch_dir dir;
	const std::vector<program_case> cases = program_runs::every_program(dir);
	ASSERT_FALSE(cases.empty());
	for (const program_case& c : cases) {
		SCOPED_TRACE(c.program);
		const std::string plain = dir.path(c.program + "_plain");
		ASSERT_EQ(program_runs::run_in(plain, c).exit_code, 0);
		const std::map<std::string, std::string> expected = program_runs::outputs_in(plain);
		const std::vector<std::string> names = program_runs::files_in(plain);

		const std::string fresh = dir.path(c.program + "_new");
		launch l = signal_fault_runs::in_folder(c, fresh);
		l.mask = 027;
		ended e = signal_fault_runs::run(l);
		ASSERT_TRUE(e.exited(0)) << e.said();
		EXPECT_EQ(program_runs::outputs_in(fresh), expected);
		for (const std::string& name : names) EXPECT_EQ(mode_of(fresh + "/" + name), 0640u) << name;

		// The first output a link to an earlier file elsewhere, the others earlier files.
		const std::string existing = dir.path(c.program + "_old"), elsewhere = dir.path(c.program + "_targets");
		ASSERT_EQ(mkdir(existing.c_str(), 0755), 0);
		ASSERT_EQ(mkdir(elsewhere.c_str(), 0755), 0);
		e2e::write_file(elsewhere + "/" + names[0], "earlier");
		ASSERT_EQ(chmod((elsewhere + "/" + names[0]).c_str(), 0600), 0);
		ASSERT_EQ(symlink((elsewhere + "/" + names[0]).c_str(), (existing + "/" + names[0]).c_str()), 0);
		for (size_t i = 1; i < names.size(); i++) {
			e2e::write_file(existing + "/" + names[i], "earlier");
			ASSERT_EQ(chmod((existing + "/" + names[i]).c_str(), 0604), 0);
		}
		l = signal_fault_runs::in_folder(c, existing);
		l.mask = 077;
		e = signal_fault_runs::run(l);
		ASSERT_TRUE(e.exited(0)) << e.said();
		EXPECT_EQ(program_runs::outputs_in(existing), expected);
		EXPECT_EQ(program_runs::files_in(existing), names);
		EXPECT_EQ(program_runs::files_in(elsewhere), std::vector<std::string>{names[0]});
		struct stat st;
		ASSERT_EQ(lstat((existing + "/" + names[0]).c_str(), &st), 0);
		EXPECT_TRUE(S_ISLNK(st.st_mode));
		EXPECT_EQ(mode_of(elsewhere + "/" + names[0]), 0600u);
		for (size_t i = 1; i < names.size(); i++) EXPECT_EQ(mode_of(existing + "/" + names[i]), 0604u) << names[i];
	}
}

// A user who may write an output but not its folder: the output is written
// in place, with the WARNING; a failed run cannot remove it there and
// empties it, so that nothing cut passes for a result.
TEST(OutputPlaces, OutputInAFolderThatTakesNoNewFile) {
	if (geteuid() != 0) GTEST_SKIP() << "needs root, to run as another user";
	if (!e2e::file_exists("/usr/bin/setpriv")) GTEST_SKIP() << "needs setpriv";
	e2e::scratch_dir dir;
	const std::vector<program_case> cases = program_runs::every_program(dir);
	ASSERT_FALSE(cases.empty());
	const std::string damaged = damaged_copy(dir);
	ASSERT_EQ(e2e::shell("chmod -R a+rX '" + dir.dir + "'").exit_code, 0);
	const program_case& c = case_of(cases, "VESTRIX_sample");
	const std::string plain = dir.path("plain");
	ASSERT_EQ(program_runs::run_in(plain, c).exit_code, 0);
	// Text, so that a failing run has written part of it by the time it fails.
	const std::string folder = dir.path("closed"), output = folder + "/s.vcf";
	ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
	e2e::write_file(output, "earlier");
	ASSERT_EQ(chmod(output.c_str(), 0666), 0);
	launch l = signal_fault_runs::in_folder(c, folder);
	option(l, "--output") = output;
	l.unprivileged = true;
	const ended e = signal_fault_runs::run(l);
	EXPECT_TRUE(e.exited(0)) << e.said();
	EXPECT_TRUE(e2e::has(e.out, "WARNING: The folder of [" + output +
	                                "] takes no new file: it is written in place, so a run that dies may leave it cut"))
	    << e.said();
	EXPECT_EQ(e2e::shell("bcftools view -H '" + output + "'").out,
	          e2e::shell("bcftools view -H '" + plain + "/s.vcf.gz'").out);

	option(l, "--input") = damaged;
	const ended failed = signal_fault_runs::run(l);
	EXPECT_TRUE(failed.exited(1)) << failed.said();
	EXPECT_TRUE(e2e::has(failed.out, "\nERROR: FORMAT/HS of sample [")) << failed.said();
	EXPECT_EQ(bytes(output), "");
	EXPECT_EQ(program_runs::files_in(folder), std::vector<std::string>{"s.vcf"});
}
