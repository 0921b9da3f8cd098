#include "run_end.h"

#include "run_files.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace {

// Constant-initialised: valid before any static object of the program is built.
std::atomic<int> log_fd{-1};
std::atomic<bool> ending{false};
std::atomic<bool> logged{false};
thread_local bool ending_here = false;

[[noreturn]] void wait_for_ever() {
	for (;;) pause();
}

void write_all(int fd, const char* text, size_t n) {
	while (n > 0) {
		const ssize_t written = write(fd, text, n);
		if (written < 0 && errno == EINTR) continue;
		if (written <= 0) return;
		text += written;
		n -= (size_t)written;
	}
}

// The line, in pieces, into a buffer of its own: one write each to the log
// and the screen. The screen only when it takes the line at once: a full
// pipe that nobody reads must not hold the end. Async-signal-safe.
void report_now(std::initializer_list<const char*> message) {
	char line[1024];
	size_t n = 0;
	auto append = [&](const char* piece) {
		for (; *piece && n < sizeof(line) - 1; piece++) line[n++] = *piece;
	};
	append("\nERROR: ");
	const size_t text_at = n;
	for (const char* piece : message) append(piece);
	append("\n");
	if (line[n - 1] != '\n') line[n - 1] = '\n';
	const int fd = log_fd.load();
	if (fd >= 0) write_all(fd, line, n);
	logged.store(true);
	struct pollfd out = {STDOUT_FILENO, POLLOUT, 0};
	if (poll(&out, 1, 0) != 1 || !(out.revents & POLLOUT)) return;
	char screen[sizeof(line) + 16];
	const char colour[] = "\n\x1b[31mERROR: \x1b[0m";
	const size_t c = sizeof(colour) - 1;
	memcpy(screen, colour, c);
	memcpy(screen + c, line + text_at, n - text_at);
	// At most one write: what a pipe cannot take whole would wait.
	const ssize_t written = write(STDOUT_FILENO, screen, c + n - text_at);
	(void)written;
}

[[noreturn]] void end_by(int sig) {
	struct sigaction plain = {};
	plain.sa_handler = SIG_DFL;
	sigemptyset(&plain.sa_mask);
	sigaction(sig, &plain, nullptr);
	sigset_t set;
	sigemptyset(&set);
	sigaddset(&set, sig);
	pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
	raise(sig);
	_exit(128 + sig);
}

const char* signal_name(int sig) {
	switch (sig) {
	case SIGTERM: return "TERM";
	case SIGINT: return "INT";
	case SIGHUP: return "HUP";
	case SIGQUIT: return "QUIT";
	case SIGPIPE: return "PIPE";
	default: return "?";
	}
}

void wait_until_logged() {
	while (!logged.load()) {
		const struct timespec pause = {0, 1000000};
		nanosleep(&pause, nullptr);
	}
}

void on_stop_signal(int sig) {
	const int saved_errno = errno;
	if (ending_here && !logged.load()) {
		// Only PIPE gets here (the stop signals wait in this thread): a write of
		// the end itself to a pipe that nobody reads. The end goes on.
		errno = saved_errno;
		return;
	}
	if (ending_here || ending.exchange(true)) {
		// Another end is under way (a second signal, a failure): once it is in
		// the log, nothing it leaves is left to remove, and this signal ends
		// the process as it would have.
		wait_until_logged();
		end_by(sig);
	}
	ending_here = true;
	remove_run_files(true);
	report_now({"Stopped by signal ", signal_name(sig)});
	end_by(sig);
}

}  // namespace

void claim_run_end() {
	if (ending_here) return;
	pthread_sigmask(SIG_BLOCK, &stop_signal_set(), nullptr);
	if (ending.exchange(true)) wait_for_ever();
	ending_here = true;
}

bool run_end_claimed() { return ending.load(); }

void end_logged() {
	logged.store(true);
	pthread_sigmask(SIG_UNBLOCK, &stop_signal_set(), nullptr);
}

void end_failed_run_now(std::initializer_list<const char*> message) {
	claim_run_end();
	remove_run_files(true);
	report_now(message);
	_exit(1);
}

void keep_log_for_failures(const char* name) {
	const int fd = open(name, O_WRONLY | O_APPEND | O_CLOEXEC);
	if (fd < 0) return;
	const int before = log_fd.exchange(fd);
	if (before >= 0) close(before);
}

void install_stop_signal_handlers() {
	for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGPIPE}) {
		struct sigaction now;
		// A signal the caller ignores (nohup, a background job) stays ignored.
		if (sigaction(sig, nullptr, &now) != 0 || now.sa_handler == SIG_IGN) continue;
		struct sigaction stop = {};
		stop.sa_handler = on_stop_signal;
		// Nothing interrupts the end in this thread; a second stop signal goes
		// to another thread and waits there.
		sigfillset(&stop.sa_mask);
		sigaction(sig, &stop, nullptr);
	}
	signal(SIGXFSZ, SIG_IGN);
}

void wait_if_another_thread_ends_the_run() {
	if (ending.load() && !ending_here) wait_for_ever();
}
