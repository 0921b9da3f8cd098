// The stop signals at the moments that matter, each forced by the fault
// library: during the writing, right after an output is created, while a
// failure or another signal is being handled, with a screen that takes
// nothing. Whatever the moment, nothing is left under an output's name nor
// beside it, and the run ends as the signal would end it.
#include "signal_fault_runs.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

using signal_fault_runs::case_of;
using signal_fault_runs::ended;
using signal_fault_runs::launch;
using program_runs::program_case;

namespace {

// A program's case with the output in folder and its log beside it.
launch logged_in(const program_case& c, const std::string& folder) {
	launch l = signal_fault_runs::in_folder(c, folder);
	l.args.insert(l.args.end(), {"--log", folder + "/run.log"});
	return l;
}

const std::vector<std::string> only_the_log = {"run.log"};

struct named_signal {
	int sig;
	std::string name;
};

}  // namespace

// The second TERM comes from the handler's own removal of the temporary and
// is taken by another thread while the first is handled: one end, said
// once, and nothing left.
TEST(StopSignals, SecondTermWhileTheFirstIsHandled) {
	e2e::scratch_dir dir;
	const std::vector<program_case> cases = program_runs::every_program(dir);
	ASSERT_FALSE(cases.empty());
	for (const std::string threads : {"8", "16"}) {
		SCOPED_TRACE(threads + " threads");
		program_case c = case_of(cases, "VESTRIX_phase");
		for (size_t i = 0; i + 1 < c.args.size(); i++)
			if (c.args[i] == "--thread") c.args[i + 1] = threads;
		const std::string folder = dir.path("phase" + threads);
		launch l = logged_in(c, folder);
		l.fault = "at=bcf_write:3 do=signal:TERM; at=unlink:.tmp do=signal:TERM:taken";
		const ended e = signal_fault_runs::run(l);
		EXPECT_TRUE(e.by(SIGTERM)) << e.said();
		EXPECT_TRUE(e2e::has(e.err, "rule 2 fired")) << e.said();
		EXPECT_EQ(program_runs::files_in(folder), only_the_log);
		EXPECT_EQ(signal_fault_runs::count(e2e::read_file(folder + "/run.log"), "Stopped by signal TERM"), 1u);
		EXPECT_LE(signal_fault_runs::count(e.out, "Stopped by signal"), 1u) << e.out;
	}
}

// TERM right after the open that creates an output's temporary returns,
// between creating the file and noting it for removal: it goes all the same.
TEST(StopSignals, TermBetweenCreatingAnOutputAndNotingIt) {
	e2e::scratch_dir dir;
	const std::vector<program_case> cases = program_runs::every_program(dir);
	ASSERT_FALSE(cases.empty());
	for (const program_case& c : cases) {
		SCOPED_TRACE(c.program);
		const std::string folder = dir.path(c.program);
		launch l = signal_fault_runs::in_folder(c, folder);
		l.fault = "at=open:.tmp do=signal:TERM";
		const ended e = signal_fault_runs::run(l);
		EXPECT_TRUE(e.by(SIGTERM)) << e.said();
		EXPECT_TRUE(e2e::has(e.err, "rule 1 fired")) << e.said();
		EXPECT_TRUE(e2e::has(e.out, "\nERROR: Stopped by signal TERM\n")) << e.said();
		EXPECT_EQ(program_runs::files_in(folder), std::vector<std::string>());
	}
}

// A run that failed after writing gets TERM while it removes its output: the
// failure's end goes on (its ERROR in the log), then the signal ends the run.
TEST(StopSignals, TermWhileAFailedRunRemovesItsOutput) {
	e2e::scratch_dir dir;
	const std::vector<program_case> cases = program_runs::every_program(dir);
	ASSERT_FALSE(cases.empty());
	const std::string phased = dir.path("phased.bcf"), empty = dir.path("empty.bcf");
	ASSERT_EQ(e2e::shell("bcftools view -h '" + phased + "' | bcftools view -Ob -o '" + empty + "' && bcftools index '" +
	                     empty + "'")
	              .exit_code,
	          0);
	e2e::write_file(dir.path("chunks.txt"), phased + "\n" + empty + "\n");
	const std::string folder = dir.path("ligate");
	launch l = logged_in(case_of(cases, "VESTRIX_ligate"), folder);
	l.fault = "at=unlink:.tmp do=signal:TERM";
	const ended e = signal_fault_runs::run(l);
	EXPECT_TRUE(e.by(SIGTERM)) << e.said();
	EXPECT_TRUE(e2e::has(e.err, "rule 1 fired")) << e.said();
	const std::string log = e2e::read_file(folder + "/run.log");
	EXPECT_TRUE(e2e::has(log, "\nERROR: Chunk file [" + empty + "] holds no record\n")) << log;
	EXPECT_FALSE(e2e::has(log, "Stopped by signal")) << log;
	EXPECT_EQ(program_runs::files_in(folder), only_the_log);
}

// A screen that takes nothing (a full pipe that nobody reads) holds neither
// the run nor its end.
TEST(StopSignals, TermWhileTheScreenIsAFullPipe) {
	e2e::scratch_dir dir;
	const std::vector<program_case> cases = program_runs::every_program(dir);
	ASSERT_FALSE(cases.empty());
	int screen[2];
	ASSERT_EQ(pipe2(screen, O_CLOEXEC), 0);
	const int flags = fcntl(screen[1], F_GETFL);
	fcntl(screen[1], F_SETFL, flags | O_NONBLOCK);
	const std::string block(4096, 'x');
	while (write(screen[1], block.data(), block.size()) > 0) {}
	while (write(screen[1], "x", 1) > 0) {}
	fcntl(screen[1], F_SETFL, flags);
	const std::string folder = dir.path("phase");
	launch l = logged_in(case_of(cases, "VESTRIX_phase"), folder);
	l.out_fd = screen[1];
	const signal_fault_runs::process p = signal_fault_runs::start(l);
	close(screen[1]);
	// The log is opened before the first line goes to the screen; then the run
	// waits in that write (write(1, ...)), as the system shows where it can.
	const std::string log = folder + "/run.log", call = "/proc/" + std::to_string(p.pid) + "/syscall";
	const bool waiting = signal_fault_runs::wait_until(
	    [&] {
		    const std::string now = e2e::read_file(call);
		    return e2e::file_exists(log) && (now.empty() || now.rfind("1 0x1 ", 0) == 0);
	    },
	    p);
	kill(p.pid, SIGTERM);
	const ended e = signal_fault_runs::finish(p);
	close(screen[0]);
	ASSERT_TRUE(waiting);
	EXPECT_TRUE(e.by(SIGTERM)) << e.said();
	EXPECT_TRUE(e2e::has(e2e::read_file(log), "\nERROR: Stopped by signal TERM\n"));
	EXPECT_EQ(program_runs::files_in(folder), only_the_log);
}

// HUP and QUIT in the middle of the writing end the run as TERM does.
TEST(StopSignals, HupAndQuitDuringTheWriting) {
	e2e::scratch_dir dir;
	const std::vector<program_case> cases = program_runs::every_program(dir);
	ASSERT_FALSE(cases.empty());
	for (const std::string program : {"VESTRIX_ligate", "VESTRIX_sample"}) {
		for (const named_signal& s : std::vector<named_signal>{{SIGHUP, "HUP"}, {SIGQUIT, "QUIT"}}) {
			SCOPED_TRACE(program + " " + s.name);
			const std::string folder = dir.path(program + s.name);
			launch l = logged_in(case_of(cases, program), folder);
			l.fault = "at=bcf_write:2 do=signal:" + s.name;
			const ended e = signal_fault_runs::run(l);
			EXPECT_TRUE(e.by(s.sig)) << e.said();
			EXPECT_TRUE(e2e::has(e.err, "rule 1 fired")) << e.said();
			EXPECT_TRUE(e2e::has(e2e::read_file(folder + "/run.log"), "\nERROR: Stopped by signal " + s.name + "\n"));
			EXPECT_EQ(program_runs::files_in(folder), only_the_log);
		}
	}
}

// The screen's reader goes away while the run writes its output: the next
// line for the screen brings PIPE, which ends the run as TERM does.
TEST(StopSignals, PipeWhenTheScreensReaderLeavesDuringTheWriting) {
	e2e::scratch_dir dir;
	const std::vector<program_case> cases = program_runs::every_program(dir);
	ASSERT_FALSE(cases.empty());
	int screen[2];
	ASSERT_EQ(pipe2(screen, O_CLOEXEC), 0);
	const std::string folder = dir.path("phase"), go = dir.path("go");
	launch l = logged_in(case_of(cases, "VESTRIX_phase"), folder);
	l.out_fd = screen[1];
	l.fault = "at=bcf_write:2 do=wait:" + go;
	const signal_fault_runs::process p = signal_fault_runs::start(l);
	close(screen[1]);
	const bool waiting = signal_fault_runs::wait_for(go + ".waiting", p, screen[0]);
	close(screen[0]);
	e2e::write_file(go, "");
	const ended e = signal_fault_runs::finish(p);
	ASSERT_TRUE(waiting);
	EXPECT_TRUE(e.by(SIGPIPE)) << e.said();
	EXPECT_TRUE(e2e::has(e2e::read_file(folder + "/run.log"), "\nERROR: Stopped by signal PIPE\n"));
	EXPECT_EQ(program_runs::files_in(folder), only_the_log);
}

// A write past the file-size limit is an error that names the limit, not a
// signal that would leave the output cut.
TEST(StopSignals, FileSizeLimitIsAnError) {
	e2e::scratch_dir dir;
	const std::vector<program_case> cases = program_runs::every_program(dir);
	ASSERT_FALSE(cases.empty());
	const program_case& stats = case_of(cases, "VESTRIX_stats");
	ASSERT_EQ(program_runs::run_in(dir.path("plain"), stats).exit_code, 0);
	struct stat st;
	ASSERT_EQ(stat(dir.path("plain/qc.var.bed").c_str(), &st), 0);
	ASSERT_GT(st.st_size, 8192) << "room for the log under the limit";
	const std::string folder = dir.path("limited");
	launch l = logged_in(stats, folder);
	l.file_size_limit = st.st_size / 2;
	const ended e = signal_fault_runs::run(l);
	EXPECT_TRUE(e.exited(1)) << e.said();
	EXPECT_TRUE(e2e::has(e.out, "\nERROR: Impossible to write output file [" + folder +
	                                "/qc.var.bed] (File too large: the file-size limit, ulimit -f)\n"))
	    << e.said();
	EXPECT_EQ(program_runs::files_in(folder), only_the_log);
}
