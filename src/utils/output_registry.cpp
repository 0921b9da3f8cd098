#include "output_registry.h"

#include "file_identity.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>

namespace {

struct run_file {
	enum class kind { output, expected_output, temporary_file, temporary_folder };
	kind what;
	std::string path;  // links followed: the file itself
	dev_t dev = 0;     // of an output, right after its opening
	ino_t ino = 0;
	std::atomic<bool> live{true};
	run_file* next = nullptr;
};

// A list that only grows: entries are built before they are linked in and
// never change after, but for `live`, so that readers need no lock.
std::atomic<run_file*> files{nullptr};

void add(run_file* f) {
	f->next = files.load(std::memory_order_relaxed);
	while (!files.compare_exchange_weak(f->next, f, std::memory_order_release, std::memory_order_relaxed)) {}
}

// Entries of earlier registrations of the same output are dropped: the last
// one says what the file is now.
void drop_outputs_at(const std::string& path) {
	for (run_file* f = files.load(std::memory_order_acquire); f; f = f->next)
		if ((f->what == run_file::kind::output || f->what == run_file::kind::expected_output) && f->path == path)
			f->live.store(false);
}

void add_output(const std::string& name, run_file::kind what) {
	const std::string path = would_be_path(name);
	if (path.empty()) return;
	run_file* f = new run_file;
	f->what = what;
	f->path = path;
	if (what == run_file::kind::output) {
		struct stat st;
		// Not a regular file (a FIFO, /dev/null): never the run's to remove.
		if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
			delete f;
			drop_outputs_at(path);
			return;
		}
		f->dev = st.st_dev;
		f->ino = st.st_ino;
	}
	drop_outputs_at(path);
	add(f);
}

// Async-signal-safe: stat and unlink only.
void remove_output(const run_file& f) {
	struct stat st;
	if (stat(f.path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
	if (f.what == run_file::kind::output && (st.st_dev != f.dev || st.st_ino != f.ino)) return;
	unlink(f.path.c_str());
}

}  // namespace

void register_output(const std::string& name) {
	// htslib's name for the standard output.
	if (name != "-") add_output(name, run_file::kind::output);
}

void expect_output(const std::string& name) { add_output(name, run_file::kind::expected_output); }

void discard_output(const std::string& name) {
	const std::string path = would_be_path(name);
	if (path.empty()) return;
	drop_outputs_at(path);
	run_file f;
	f.what = run_file::kind::expected_output;
	f.path = path;
	remove_output(f);
}

void register_temporary(const std::string& path, bool folder) {
	run_file* f = new run_file;
	f->what = folder ? run_file::kind::temporary_folder : run_file::kind::temporary_file;
	f->path = path;
	add(f);
	static const bool removed_at_exit = std::atexit([] { remove_run_files(false); }) == 0;
	(void)removed_at_exit;
}

void remove_run_files(bool failed) {
	// The newest first: a folder's files go before the folder.
	for (run_file* f = files.load(std::memory_order_acquire); f; f = f->next) {
		const bool temporary =
			f->what == run_file::kind::temporary_file || f->what == run_file::kind::temporary_folder;
		if ((!temporary && !failed) || !f->live.exchange(false)) continue;
		if (f->what == run_file::kind::temporary_folder) rmdir(f->path.c_str());
		else if (f->what == run_file::kind::temporary_file) unlink(f->path.c_str());
		else remove_output(*f);
	}
}
