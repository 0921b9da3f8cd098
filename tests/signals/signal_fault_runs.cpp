/*
 * Runs a program in a child process with a fault rule in its environment, follows it from outside
 * and collects its wait status and output. start prepares arguments, environment and capture
 * files, forks, and returns a process; finish takes that process, reaps the child, reads the
 * capture files and removes them, so it belongs once after each start. wait_until and wait_for fit
 * between the two: they look at the child without reaping it, which leaves the status for finish.
 */
#include "signal_fault_runs.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#ifndef VESTRIX_SIGNAL_FAULTS
#error "VESTRIX_SIGNAL_FAULTS must name the fault library"
#endif

extern char** environ;

namespace signal_fault_runs {

namespace {

// Only a hang takes this long: the runs take seconds.
const auto time_out = std::chrono::minutes(10);

std::string slurp(const std::string& path) {
	std::ifstream f(path, std::ios::binary);
	std::ostringstream s;
	s << f.rdbuf();
	return s.str();
}

// The library to preload. A sanitizer's runtime must come first among the
// preloaded libraries: this test links the same runtime as the programs.
std::string preloaded() {
	// The path in a maps line runs from its first slash to its end. The colon separates it from
	// the fault library in LD_PRELOAD; without a sanitizer the library stands alone.
	std::string runtime;
	for (const std::string& line : e2e::lines(slurp("/proc/self/maps"))) {
		const size_t at = line.find('/');
		if (at != std::string::npos && e2e::has(line, "/libasan.so")) runtime = line.substr(at) + ":";
	}
	return runtime + VESTRIX_SIGNAL_FAULTS;
}

std::string temporary_file(const char* what) {
	// mkstemp replaces the six X in place and creates the file, which the child later opens
	// without O_CREAT.
	std::string path = std::string("/tmp/vestrix_") + what + "_XXXXXX";
	const int fd = mkstemp(&path[0]);
	if (fd >= 0) close(fd);
	return path;
}

void pause_a_little() {
	const struct timespec step = {0, 10000000};
	nanosleep(&step, nullptr);
}

bool has_ended(pid_t pid) {
	// WNOWAIT leaves the status for finish to collect. With WNOHANG a child still running also
	// gives 0, so the zeroed si_pid is what tells the two apart.
	siginfo_t info = {};
	return waitid(P_PID, (id_t)pid, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
}

}  // namespace

bool ended::by(int sig) const { return WIFSIGNALED(status) && WTERMSIG(status) == sig; }

bool ended::exited(int code) const { return WIFEXITED(status) && WEXITSTATUS(status) == code; }

std::string ended::said() const {
	std::string how = WIFSIGNALED(status) ? "ended by signal " + std::to_string(WTERMSIG(status))
	                                      : "exit code " + std::to_string(WEXITSTATUS(status));
	return how + "\n--- out:\n" + out + "\n--- err:\n" + err;
}

const program_runs::program_case& case_of(const std::vector<program_runs::program_case>& cases,
                                          const std::string& program) {
	for (const program_runs::program_case& c : cases)
		if (c.program == program) return c;
	throw std::runtime_error("no case for " + program);
}

launch in_folder(const program_runs::program_case& c, const std::string& folder) {
	mkdir(folder.c_str(), 0755);
	launch l;
	l.program = c.program;
	// Only a leading OUT/ is replaced: with folder /t/f, OUT/a.bcf becomes /t/f/a.bcf.
	for (std::string a : c.args) l.args.push_back(a.rfind("OUT/", 0) == 0 ? folder + "/" + a.substr(4) : a);
	return l;
}

process start(const launch& l) {
	process p;
	// With a descriptor from the caller out_path stays empty, and finish then leaves ended::out
	// empty.
	if (l.out_fd < 0) p.out_path = temporary_file("out");
	p.err_path = temporary_file("err");
	std::vector<std::string> argv;
	if (l.unprivileged) argv = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
	argv.push_back(e2e::program_path(l.program));
	argv.insert(argv.end(), l.args.begin(), l.args.end());
	std::vector<std::string> env;
	// Inherited values are dropped, so a launch without a fault gets neither variable and one with
	// a fault gets a single value of each.
	for (char** e = environ; *e; e++)
		if (strncmp(*e, "LD_PRELOAD=", 11) != 0 && strncmp(*e, "VESTRIX_FAULT=", 14) != 0) env.push_back(*e);
	if (!l.fault.empty()) {
		env.push_back("LD_PRELOAD=" + preloaded());
		env.push_back("VESTRIX_FAULT=" + l.fault);
	}
	// Built before the fork: the child only calls what is safe there.
	std::vector<char*> cargv, cenv;
	// These pointers lead into the strings of argv and env, which must not change from here on;
	// execve needs the closing null.
	for (std::string& a : argv) cargv.push_back(&a[0]);
	for (std::string& e : env) cenv.push_back(&e[0]);
	cargv.push_back(nullptr);
	cenv.push_back(nullptr);
	p.pid = fork();
	if (p.pid == 0) {
		const int in = open("/dev/null", O_RDONLY);
		const int out = l.out_fd >= 0 ? l.out_fd : open(p.out_path.c_str(), O_WRONLY | O_TRUNC);
		const int err = open(p.err_path.c_str(), O_WRONLY | O_TRUNC);
		// dup2 clears close-on-exec on the copy, so a pipe end opened with O_CLOEXEC still serves
		// as standard output after execve.
		if (in < 0 || out < 0 || err < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) _exit(127);
		// A background job ignores INT, nohup HUP: the program is neither.
		for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGPIPE, SIGXFSZ}) signal(sig, SIG_DFL);
		// The signal mask survives both fork and execve, so a signal blocked in the test would
		// stay blocked in the program.
		sigset_t none;
		sigemptyset(&none);
		sigprocmask(SIG_SETMASK, &none, nullptr);
		const struct rlimit no_core = {0, 0};
		setrlimit(RLIMIT_CORE, &no_core);
		// The limit covers each regular file the child writes, captured output and log included.
		if (l.file_size_limit) {
			const struct rlimit size = {(rlim_t)l.file_size_limit, (rlim_t)l.file_size_limit};
			setrlimit(RLIMIT_FSIZE, &size);
		}
		umask(l.mask);
		execve(cargv[0], cargv.data(), cenv.data());
		_exit(127);
	}
	EXPECT_GT(p.pid, 0);
	return p;
}

ended finish(const process& p) {
	ended e;
	const auto deadline = std::chrono::steady_clock::now() + time_out;
	while (!has_ended(p.pid) && std::chrono::steady_clock::now() < deadline) pause_a_little();
	// The loop also stops at the deadline, so the child is looked at once more; after SIGKILL the
	// blocking waitpid below can return.
	if (!has_ended(p.pid)) {
		ADD_FAILURE() << "the run hung";
		kill(p.pid, SIGKILL);
	}
	waitpid(p.pid, &e.status, 0);
	if (!p.out_path.empty()) e.out = e2e::strip_ansi(slurp(p.out_path));
	e.err = slurp(p.err_path);
	unlink(p.out_path.c_str());
	unlink(p.err_path.c_str());
	return e;
}

ended run(const launch& l) { return finish(start(l)); }

bool wait_until(const std::function<bool()>& done, const process& p, int drain) {
	// Without O_NONBLOCK the draining read below would block on an empty pipe, and done would not
	// be asked again.
	if (drain >= 0) fcntl(drain, F_SETFL, fcntl(drain, F_GETFL) | O_NONBLOCK);
	const auto deadline = std::chrono::steady_clock::now() + time_out;
	while (!done()) {
		if (has_ended(p.pid) || std::chrono::steady_clock::now() > deadline) {
			ADD_FAILURE() << "the moment waited for never came";
			return false;
		}
		char buffer[4096];
		while (drain >= 0 && read(drain, buffer, sizeof(buffer)) > 0) {}
		pause_a_little();
	}
	return true;
}

bool wait_for(const std::string& path, const process& p, int drain) {
	return wait_until([&] { return e2e::file_exists(path); }, p, drain);
}

std::vector<std::string> temporaries_in(const std::string& folder) {
	std::vector<std::string> found;
	// The length is tested before the subtraction, which would wrap around for names shorter than
	// four characters.
	for (const std::string& name : program_runs::files_in(folder))
		if (name[0] == '.' && name.size() > 4 && name.compare(name.size() - 4, 4, ".tmp") == 0) found.push_back(name);
	return found;
}

size_t count(const std::string& text, const std::string& part) {
	size_t n = 0;
	// Matches do not overlap: "aa" is found twice in "aaaa". part must not be empty, or the search
	// would stay in place.
	for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) n++;
	return n;
}

}  // namespace signal_fault_runs
