#include "output_registry.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <mutex>
#include <utility>

namespace {

struct entry {
	bool used = false;
	std::string name;  // as given, to find the entry again
	std::string path;  // the file itself, a symbolic link resolved
	bool known = false;  // the file existed when registered: dev and ino name it
	dev_t dev = 0;
	ino_t ino = 0;
	// As registered, before the opening: a run that failed before it
	// truncated an earlier file leaves it as it was.
	off_t size = 0;
	timespec mtime{};
};

// Fixed slots, filled without allocating under the lock: the fatal path may
// run on another thread while this one waits for memory inside it.
const int max_outputs = 64;
entry outputs[max_outputs];
std::mutex outputs_mutex;

bool same_regular_file(const entry& e, bool even_untouched) {
	struct stat st;
	if (stat(e.path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
	if (!e.known) return true;
	if (st.st_dev != e.dev || st.st_ino != e.ino) return false;
	return even_untouched || st.st_size != e.size || st.st_mtim.tv_sec != e.mtime.tv_sec ||
		   st.st_mtim.tv_nsec != e.mtime.tv_nsec;
}

void remove_entry(entry& e, bool even_untouched) {
	if (same_regular_file(e, even_untouched)) unlink(e.path.c_str());
	e.used = false;
}

}  // namespace

bool is_special_file(const std::string& name) {
	struct stat st;
	return stat(name.c_str(), &st) == 0 && !S_ISREG(st.st_mode);
}

void register_output(const std::string& name) {
	// htslib's name for the standard output.
	if (name == "-") return;
	entry e;
	struct stat st;
	if (stat(name.c_str(), &st) == 0) {
		if (!S_ISREG(st.st_mode)) return;
		char* resolved = realpath(name.c_str(), nullptr);
		if (!resolved) return;
		e.path = resolved;
		free(resolved);
		e.known = true;
		e.dev = st.st_dev;
		e.ino = st.st_ino;
		e.size = st.st_size;
		e.mtime = st.st_mtim;
	} else {
		e.path = name;
	}
	e.name = name;
	e.used = true;
	std::lock_guard<std::mutex> lock(outputs_mutex);
	for (entry& slot : outputs)
		if (!slot.used) {
			std::swap(slot, e);
			return;
		}
}

void forget_output(const std::string& name) {
	std::lock_guard<std::mutex> lock(outputs_mutex);
	for (entry& slot : outputs)
		if (slot.used && slot.name == name) slot.used = false;
}

void discard_output(const std::string& name) {
	std::lock_guard<std::mutex> lock(outputs_mutex);
	for (entry& slot : outputs)
		if (slot.used && slot.name == name) remove_entry(slot, true);
}

void remove_outputs_of_failed_run() {
	std::lock_guard<std::mutex> lock(outputs_mutex);
	for (entry& slot : outputs)
		if (slot.used) remove_entry(slot, false);
}
