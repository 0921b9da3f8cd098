// Every way a run can fail ends it the same way: its outputs and temporary
// files removed, one ERROR on the screen and in the log, exit code 1; a stop
// signal the same, then the signal's own end; a run that succeeds removes
// its temporary files only.
#include "e2e.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>


namespace {

struct ending {
	std::string how;
	int exit_code;        // -signal for an end by a signal
	std::string error;    // the ERROR line, empty for none
	bool published;       // the output is under its name
	bool temporary_left;  // its temporary is beside it
};

// The hidden temporaries of the probe's output left in folder.
std::vector<std::string> temporaries_in(const std::string& folder) {
	std::vector<std::string> found;
	for (const std::string& line : e2e::lines(e2e::shell("ls -A '" + folder + "'").out))
		if (line.rfind(".out.txt.vestrix_failure_probe.", 0) == 0) found.push_back(line);
	return found;
}

}  // namespace

TEST(FailureEnds, EveryWayOfFailingEndsTheRunAlike) {
	const std::string memory = "ERROR: Not enough memory at step: Probing (ask for fewer threads or a smaller "
	                           "region, or allow more memory)";
	const std::vector<ending> endings = {
	    {"success", 0, "", true, false},
	    {"error", 1, "ERROR: Probe failed", false, false},
	    {"bad_alloc", 1, memory, false, false},
	    {"library_exit", 1, memory, false, false},
	    {"crash_without_memory", 1, memory, false, false},
	    // Any other crash is left to crash: like a kill, it leaves the temporary, never a cut output.
	    {"crash", 128 + SIGSEGV, "", false, true},
	};
	for (const ending& e : endings) {
		SCOPED_TRACE(e.how);
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
		// A sanitizer takes crashes itself.
		if (e.how.rfind("crash", 0) == 0) continue;
#endif
		e2e::scratch_dir dir;
		const e2e::result r = e2e::shell("ulimit -c 0; '" + e2e::program_path("vestrix_failure_probe") + "' " + e.how +
		                                 " '" + dir.dir + "'");
		EXPECT_EQ(r.exit_code, e.exit_code) << r.out << r.err;
		const std::string screen = e2e::strip_ansi(r.out), log = e2e::read_file(dir.path("run.log"));
		if (e.error.empty()) {
			EXPECT_FALSE(e2e::has(screen, "ERROR")) << screen;
		} else {
			EXPECT_TRUE(e2e::has(screen, "\n" + e.error + "\n")) << screen;
			EXPECT_TRUE(e2e::has(log, "\n" + e.error + "\n")) << log;
			EXPECT_EQ(screen.find("ERROR"), screen.rfind("ERROR")) << "one ERROR: " << screen;
		}
		EXPECT_EQ(e2e::file_exists(dir.path("out.txt")), e.published);
		if (e.published) {
			EXPECT_EQ(e2e::read_file(dir.path("out.txt")), "cut");
		}
		EXPECT_EQ(temporaries_in(dir.dir).size(), e.temporary_left ? 1u : 0u);
		if (e.how != "crash") {
			EXPECT_FALSE(e2e::file_exists(dir.path("tmp")));
		}
	}
}

// The stop signals, as a cluster's scheduler, a user or a closed terminal
// send them: the run's files go, the log says why, and the run ends as the
// signal would end it.
TEST(FailureEnds, StopSignalsRemoveTheRunsFilesThenEndTheRun) {
	for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) {
		SCOPED_TRACE(sig);
		e2e::scratch_dir dir;
		int out[2];
		ASSERT_EQ(pipe(out), 0);
		const pid_t pid = fork();
		ASSERT_GE(pid, 0);
		if (pid == 0) {
			dup2(out[1], STDOUT_FILENO);
			close(out[0]);
			// A shell's background job ignores INT: the probe is not one.
			signal(SIGINT, SIG_DFL);
			// QUIT would dump a core.
			const struct rlimit no_core = {0, 0};
			setrlimit(RLIMIT_CORE, &no_core);
			execl(e2e::program_path("vestrix_failure_probe").c_str(), "vestrix_failure_probe", "wait",
			      dir.dir.c_str(), (char*)nullptr);
			_exit(127);
		}
		close(out[1]);
		std::string screen;
		char buffer[256];
		ssize_t n;
		while (screen.find("ready") == std::string::npos && (n = read(out[0], buffer, sizeof(buffer))) > 0)
			screen.append(buffer, (size_t)n);
		EXPECT_EQ(temporaries_in(dir.dir).size(), 1u);
		kill(pid, sig);
		int status = 0;
		ASSERT_EQ(waitpid(pid, &status, 0), pid);
		while ((n = read(out[0], buffer, sizeof(buffer))) > 0) screen.append(buffer, (size_t)n);
		close(out[0]);
		EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
		const char* name = sig == SIGTERM ? "TERM" : sig == SIGINT ? "INT" : sig == SIGHUP ? "HUP" : "QUIT";
		const std::string line = std::string("ERROR: Stopped by signal ") + name;
		EXPECT_TRUE(e2e::has(e2e::strip_ansi(screen), line)) << screen;
		EXPECT_TRUE(e2e::has(e2e::read_file(dir.path("run.log")), "\n" + line + "\n"));
		EXPECT_FALSE(e2e::file_exists(dir.path("out.txt")));
		EXPECT_EQ(temporaries_in(dir.dir), std::vector<std::string>());
		EXPECT_FALSE(e2e::file_exists(dir.path("tmp")));
	}
}
