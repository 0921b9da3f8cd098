// Faults for the tests, injected into the real programs: preloaded
// (LD_PRELOAD), this library stands in for bcf_write, the calls that create a
// file (open, open64, openat, openat64 with O_CREAT), unlink and rename, and
// at the call that VESTRIX_FAULT names it sends a signal, kills the process
// or makes it wait. A test thus puts a signal at the very moment it is about,
// every time, instead of hoping that a timed one lands there.
//
// VESTRIX_FAULT="<rule>[; <rule>...]", a rule being "at=<call>:<which> do=<action>":
//   <call>    bcf_write, open (any of the four, with O_CREAT, when it succeeds), unlink, rename
//   <which>   a number n: the n-th such call; else a text that the file's own
//             name (after the last '/'; for rename either name) contains
//   <action>  signal:<NAME>  sends SIG<NAME> to the process (kill(getpid())), as
//                            a scheduler does: any thread that takes it may run it
//             signal:<NAME>:taken  the same, then waits until a thread has taken
//                            it (another one, when this one blocks it: inside
//                            a handler, that thread's handler has started)
//             kill           sends KILL
//             wait:<file>    creates <file>.waiting, then waits until <file> exists
// The rules fire once each, in order: a rule counts its calls from the moment
// the one before it fired. The action comes after an open returns (the file
// is there), before the other calls. Each rule that fires says so on standard
// error ("signal_faults: rule <n> fired"), so that a test knows its moment came.
// Everything done at a call is async-signal-safe: a rule may fire inside the
// program's signal handler.

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <atomic>

namespace {

enum call { call_bcf_write, call_open, call_unlink, call_rename };
enum action { send_signal, wait_for_file };

struct rule {
	call at;
	long nth;  // 0: by name
	char name[256];
	action what;
	int sig;
	bool taken;  // wait until the signal is no longer pending
	char file[1024];
	std::atomic<long> calls{0};
};

const int max_rules = 8;
rule rules[max_rules];
int n_rules = 0;
std::atomic<int> armed{0};  // the next rule to fire

[[noreturn]] void refuse(const char* why, const char* text) {
	const char* parts[] = {"signal_faults: ", why, ": ", text, "\n"};
	for (const char* p : parts)
		if (write(STDERR_FILENO, p, strlen(p)) < 0) break;
	_exit(97);
}

int signal_number(const char* name) {
	static const struct {
		const char* name;
		int sig;
	} names[] = {{"TERM", SIGTERM}, {"INT", SIGINT},   {"HUP", SIGHUP},   {"QUIT", SIGQUIT}, {"PIPE", SIGPIPE},
	             {"KILL", SIGKILL}, {"XFSZ", SIGXFSZ}, {"USR1", SIGUSR1}, {"USR2", SIGUSR2}};
	for (const auto& n : names)
		if (strcmp(name, n.name) == 0) return n.sig;
	return 0;
}

// Copies the word at text (up to a blank or ';') into out; returns what follows.
const char* word(const char* text, char* out, size_t size) {
	size_t n = 0;
	while (*text && *text != ' ' && *text != ';') {
		if (n + 1 >= size) refuse("word too long", text);
		out[n++] = *text++;
	}
	out[n] = 0;
	return text;
}

void parse_rule(const char* text, rule& r) {
	char at[300], what[1100];
	if (strncmp(text, "at=", 3) != 0) refuse("a rule starts with at=", text);
	text = word(text + 3, at, sizeof(at));
	while (*text == ' ') text++;
	if (strncmp(text, "do=", 3) != 0) refuse("a rule goes on with do=", text);
	word(text + 3, what, sizeof(what));
	char* which = strchr(at, ':');
	if (!which) refuse("at=<call>:<which>", at);
	*which++ = 0;
	if (strcmp(at, "bcf_write") == 0) r.at = call_bcf_write;
	else if (strcmp(at, "open") == 0) r.at = call_open;
	else if (strcmp(at, "unlink") == 0) r.at = call_unlink;
	else if (strcmp(at, "rename") == 0) r.at = call_rename;
	else refuse("unknown call", at);
	char* end;
	r.nth = strtol(which, &end, 10);
	if (*end || r.nth <= 0) {
		r.nth = 0;
		strcpy(r.name, which);
	}
	if (strcmp(what, "kill") == 0) {
		r.what = send_signal;
		r.sig = SIGKILL;
	} else if (strncmp(what, "signal:", 7) == 0) {
		r.what = send_signal;
		char* taken = strchr(what + 7, ':');
		if (taken) {
			if (strcmp(taken, ":taken") != 0) refuse("signal:<NAME>[:taken]", what);
			*taken = 0;
			r.taken = true;
		}
		if (!(r.sig = signal_number(what + 7))) refuse("unknown signal", what);
	} else if (strncmp(what, "wait:", 5) == 0 && what[5]) {
		r.what = wait_for_file;
		strcpy(r.file, what + 5);
	} else {
		refuse("unknown action", what);
	}
}

// The functions stood in for, found once before the first call: dlsym may
// not run in a signal handler.
int (*next_bcf_write)(void*, void*, void*);
int (*next_open)(const char*, int, ...);
int (*next_open64)(const char*, int, ...);
int (*next_openat)(int, const char*, int, ...);
int (*next_openat64)(int, const char*, int, ...);
int (*next_unlink)(const char*);
int (*next_rename)(const char*, const char*);

template <typename F>
void find(F& f, const char* name) {
	f = (F)dlsym(RTLD_NEXT, name);
}

// Once, at load or at the first call if that comes before (the program runs
// one thread then).
void read_rules() {
	static bool read = false;
	if (read) return;
	read = true;
	find(next_bcf_write, "bcf_write");  // absent from a program without htslib
	find(next_open, "open");
	find(next_open64, "open64");
	find(next_openat, "openat");
	find(next_openat64, "openat64");
	find(next_unlink, "unlink");
	find(next_rename, "rename");
	const char* text = getenv("VESTRIX_FAULT");
	while (text && *text) {
		while (*text == ' ' || *text == ';') text++;
		if (!*text) break;
		if (n_rules == max_rules) refuse("too many rules", text);
		parse_rule(text, rules[n_rules++]);
		while (*text && *text != ';') text++;
	}
}

__attribute__((constructor)) void start() { read_rules(); }

const char* base_name(const char* path) {
	const char* slash = strrchr(path, '/');
	return slash ? slash + 1 : path;
}

void say_fired(int i) {
	char line[] = "signal_faults: rule 0 fired\n";
	line[sizeof("signal_faults: rule ") - 1] = (char)('1' + i);
	if (write(STDERR_FILENO, line, sizeof(line) - 1) < 0) return;
}

void pause_a_little() {
	const struct timespec step = {0, 1000000};
	nanosleep(&step, nullptr);
}

void act(const rule& r) {
	if (r.what == send_signal) {
		kill(getpid(), r.sig);
		if (r.sig == SIGKILL)
			for (;;) pause();
		sigset_t pending;
		while (r.taken && sigpending(&pending) == 0 && sigismember(&pending, r.sig)) pause_a_little();
		return;
	}
	char marker[sizeof(r.file) + 16];
	strcpy(marker, r.file);
	strcat(marker, ".waiting");
	const int fd = next_open(marker, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
	if (fd >= 0) close(fd);
	while (access(r.file, F_OK) != 0) pause_a_little();
}

// A call of the kind `c` on the files named (or none): fires the armed rule
// when this call is its own.
void at_call(call c, const char* path = nullptr, const char* other = nullptr) {
	const int i = armed.load();
	if (i >= n_rules) return;
	rule& r = rules[i];
	if (r.at != c) return;
	if (r.nth) {
		if (r.calls.fetch_add(1) + 1 != r.nth) return;
	} else {
		const bool named = (path && strstr(base_name(path), r.name)) || (other && strstr(base_name(other), r.name));
		if (!named) return;
	}
	int expected = i;
	if (!armed.compare_exchange_strong(expected, i + 1)) return;
	const int saved_errno = errno;
	say_fired(i);
	act(r);
	errno = saved_errno;
}

// An opening call has a mode argument when it may create a file.
bool has_mode(int flags) { return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE; }

// After a call that opened path: a file it created is an open call's moment.
int opened(int fd, int flags, const char* path) {
	if (fd >= 0 && (flags & O_CREAT)) at_call(call_open, path);
	return fd;
}

}  // namespace

extern "C" {

int bcf_write(void* fp, void* hdr, void* rec) {
	read_rules();
	at_call(call_bcf_write);
	return next_bcf_write(fp, hdr, rec);
}

int open(const char* path, int flags, ...) {
	read_rules();
	va_list args;
	va_start(args, flags);
	const mode_t mode = has_mode(flags) ? va_arg(args, mode_t) : 0;
	va_end(args);
	return opened(next_open(path, flags, mode), flags, path);
}

int open64(const char* path, int flags, ...) {
	read_rules();
	va_list args;
	va_start(args, flags);
	const mode_t mode = has_mode(flags) ? va_arg(args, mode_t) : 0;
	va_end(args);
	return opened(next_open64(path, flags, mode), flags, path);
}

int openat(int dir, const char* path, int flags, ...) {
	read_rules();
	va_list args;
	va_start(args, flags);
	const mode_t mode = has_mode(flags) ? va_arg(args, mode_t) : 0;
	va_end(args);
	return opened(next_openat(dir, path, flags, mode), flags, path);
}

int openat64(int dir, const char* path, int flags, ...) {
	read_rules();
	va_list args;
	va_start(args, flags);
	const mode_t mode = has_mode(flags) ? va_arg(args, mode_t) : 0;
	va_end(args);
	return opened(next_openat64(dir, path, flags, mode), flags, path);
}

int unlink(const char* path) noexcept {
	read_rules();
	at_call(call_unlink, path);
	return next_unlink(path);
}

int rename(const char* from, const char* to) noexcept {
	read_rules();
	at_call(call_rename, from, to);
	return next_rename(from, to);
}
}
