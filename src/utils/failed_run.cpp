#include "failed_run.h"

#include "memory_guard.h"
#include "output_registry.h"
#include "verbose.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>

namespace {

// Constant-initialised: valid before any static object of the program is built.
std::atomic<bool> writer_ready{false};
// The log, for writes that may not allocate.
std::atomic<int> log_fd{-1};
// The first failure ends the run: a thread that fails meanwhile waits for
// the exit (exit from two threads at once is undefined).
std::atomic<bool> ending{false};
thread_local bool ending_here = false;

void claim_the_end() {
	if (ending_here) return;
	if (ending.exchange(true))
		for (;;) pause();
	ending_here = true;
}

void write_all(int fd, const char* text) {
	size_t n = strlen(text);
	while (n > 0) {
		const ssize_t written = write(fd, text, n);
		if (written < 0 && errno == EINTR) continue;
		if (written <= 0) return;
		text += written;
		n -= (size_t)written;
	}
}

// Async-signal-safe.
void report_now(std::initializer_list<const char*> message) {
	const int fd = log_fd.load();
	write_all(STDOUT_FILENO, "\n\x1b[31mERROR: \x1b[0m");
	if (fd >= 0) write_all(fd, "\nERROR: ");
	for (const char* piece : message) {
		write_all(STDOUT_FILENO, piece);
		if (fd >= 0) write_all(fd, piece);
	}
	write_all(STDOUT_FILENO, "\n");
	if (fd >= 0) write_all(fd, "\n");
}

void on_stop_signal(int sig) {
	claim_the_end();
	remove_run_files(true);
	report_now({sig == SIGTERM ? "Stopped by signal TERM" : "Stopped by signal INT"});
	// The handler was reset on entry: the signal, blocked until this returns,
	// then ends the process as it would have without one.
	raise(sig);
}

// A library that ends the process itself: htslib does (exit code 1 and a
// line of its own) when it cannot grow some of its buffers.
void on_process_exit(int status, void*) {
	if (status == 0 || ending.load()) return;
	if (errno == ENOMEM) out_of_memory_now();
	end_failed_run_now({"A library ended the run at step: ", vrb.current_step_text()});
}

}  // namespace

void end_failed_run(const std::string& message) {
	if (!writer_ready.load()) end_failed_run_now({message.c_str()});
	claim_the_end();
	// Nothing the run wrote is left to pass for a result (the log aside).
	remove_run_files(true);
	if (vrb.to_screen) std::cout << "\n\x1b[31mERROR: \x1b[0m" << message << std::endl;
	if (vrb.to_log) vrb.log_stream << "\nERROR: " << message << std::endl;
	if (vrb.to_log && !vrb.log_stream && vrb.to_screen)
		std::cout << "\n\x1b[31mERROR: \x1b[0mFailed to write to log file [" << vrb.log_name << "]" << std::endl;
	exit(1);
}

void end_failed_run_now(std::initializer_list<const char*> message) {
	claim_the_end();
	remove_run_files(true);
	report_now(message);
	_exit(1);
}

void keep_log_for_failures(const std::string& name) {
	const int fd = open(name.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
	if (fd >= 0) log_fd.store(fd);
}

void message_writer_built(bool standing) { writer_ready.store(standing); }

void install_failure_handlers() {
#ifdef __GLIBC__
	on_exit(on_process_exit, nullptr);
#endif
	for (int sig : {SIGTERM, SIGINT}) {
		struct sigaction now;
		// A signal the caller ignores (nohup, a background job) stays ignored.
		if (sigaction(sig, nullptr, &now) != 0 || now.sa_handler == SIG_IGN) continue;
		struct sigaction stop = {};
		stop.sa_handler = on_stop_signal;
		sigfillset(&stop.sa_mask);
		stop.sa_flags = SA_RESETHAND;
		sigaction(sig, &stop, nullptr);
	}
}

bool message_writer_ready() { return writer_ready.load(); }

void wait_if_another_thread_ends_the_run() {
	if (ending.load() && !ending_here)
		for (;;) pause();
}
