#include "run_files.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>

struct run_file {
	run_file_kind kind;
	std::string path;
	dev_t dev = 0;  // of a file written in place, as it was registered
	ino_t ino = 0;
	std::atomic<bool> live{true};
	run_file* next = nullptr;
};

namespace {

// Entries are built before they are linked in and never change after, but
// for `live`, so that readers need no lock.
std::atomic<run_file*> files{nullptr};

// Changes in progress, and whether an end has started removing.
std::atomic<int> changes{0};
std::atomic<bool> removing{false};
thread_local int own_changes = 0;

sigset_t make_stop_set() {
	sigset_t set;
	sigemptyset(&set);
	for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) sigaddset(&set, sig);
	return set;
}

// Async-signal-safe: system calls only.
void remove_now(const run_file& f, bool failed) {
	switch (f.kind) {
	case run_file_kind::temporary_folder:
		rmdir(f.path.c_str());
		return;
	case run_file_kind::temporary_file:
		unlink(f.path.c_str());
		return;
	case run_file_kind::in_place: {
		if (!failed) return;
		struct stat st;
		// A file put in its place since, a FIFO or a device is not the run's.
		if (lstat(f.path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_dev != f.dev || st.st_ino != f.ino)
			return;
		if (unlink(f.path.c_str()) == 0) return;
		// A folder that takes no new file takes no removal either: the file is
		// emptied, so that nothing cut passes for a result.
		const int fd = open(f.path.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
		if (fd < 0) return;
		if (fstat(fd, &st) == 0 && st.st_dev == f.dev && st.st_ino == f.ino) {
			const int emptied = ftruncate(fd, 0);
			(void)emptied;
		}
		close(fd);
		return;
	}
	}
}

}  // namespace

const sigset_t& stop_signal_set() {
	static const sigset_t set = make_stop_set();
	return set;
}

run_file* new_run_file(const std::string& path, run_file_kind kind) {
	run_file* f = new run_file;
	f->kind = kind;
	f->path = path;
	if (kind == run_file_kind::in_place) {
		struct stat st;
		if (lstat(path.c_str(), &st) == 0) {
			f->dev = st.st_dev;
			f->ino = st.st_ino;
		} else {
			f->live.store(false);
		}
	}
	return f;
}

void add_run_file(run_file* f) {
	// Temporaries go at the end of a run that succeeds too.
	static const bool removed_at_exit = std::atexit([] { remove_run_files(false); }) == 0;
	(void)removed_at_exit;
	f->next = files.load(std::memory_order_relaxed);
	while (!files.compare_exchange_weak(f->next, f, std::memory_order_release, std::memory_order_relaxed)) {}
}

char* run_file_path(run_file* f) { return &f->path[0]; }

run_file* register_run_file(const std::string& path, run_file_kind kind) {
	run_file* f = new_run_file(path, kind);
	add_run_file(f);
	return f;
}

void keep_run_file(run_file* f) {
	if (f) f->live.store(false);
}

void remove_run_file(run_file* f) {
	if (f && f->live.exchange(false)) remove_now(*f, true);
}

void remove_run_files(bool failed) {
	removing.store(true);
	// A change in another thread is a few system calls: it ends soon, and the
	// file it made is registered by then.
	while (changes.load() > own_changes) {
		const struct timespec pause = {0, 100000};
		nanosleep(&pause, nullptr);
	}
	// The newest first: a folder's files go before the folder.
	for (run_file* f = files.load(std::memory_order_acquire); f; f = f->next) {
		if (!failed && f->kind == run_file_kind::in_place) continue;
		if (f->live.exchange(false)) remove_now(*f, failed);
	}
}

run_file_change::run_file_change() {
	pthread_sigmask(SIG_BLOCK, &stop_signal_set(), &saved);
	own_changes++;
	changes.fetch_add(1);
	if (removing.load()) {
		// The run is ending: what this change would make could be left behind.
		for (;;) pause();
	}
}

run_file_change::~run_file_change() {
	changes.fetch_sub(1);
	own_changes--;
	pthread_sigmask(SIG_SETMASK, &saved, nullptr);
}
