#include "staged_file.h"

#include "file_identity.h"
#include "run_files.h"
#include "verbose.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace {

// What publish_outputs() does for one finished output: copies, since the
// staged_file may be gone by then.
struct publication {
	std::string name, temporary, target;
	run_file* entry = nullptr;
	bool staged = false;
	// An indexed output: the earlier index is removed first, then the new
	// one (when there is one) renamed after the output.
	bool indexed = false;
	std::string index_name, index_target, index_temporary;
	run_file* index_entry = nullptr;
};

std::vector<publication>& finished_outputs() {
	static std::vector<publication> outputs;
	return outputs;
}

// The program's own name, as a file name may carry it.
std::string program_name() {
	std::string name = program_invocation_short_name;
	for (char& c : name)
		if (!isalnum((unsigned char)c) && c != '_' && c != '-' && c != '.') c = '_';
	return name.empty() ? "VESTRIX" : name;
}

std::string temporary_name(const std::string& target, int attempt) {
	const size_t slash = target.find_last_of('/');
	std::string base = target.substr(slash + 1);
	std::string suffix = "." + program_name() + "." + std::to_string(getpid());
	if (attempt) suffix += "." + std::to_string(attempt);
	suffix += ".tmp";
	// A file name holds at most NAME_MAX bytes.
	const size_t room = NAME_MAX - 1 - suffix.size();
	if (base.size() > room) base.resize(room);
	return target.substr(0, slash + 1) + "." + base + suffix;
}

// The earlier index of an output, when it is a regular file: it would not
// match the new output. The new index (its temporary) keeps its permission bits.
void remove_earlier_index(const std::string& index_target, const std::string& new_index) {
	struct stat st;
	if (index_target.empty() || lstat(index_target.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
	if (!new_index.empty()) chmod(new_index.c_str(), st.st_mode & 07777);
	run_file_change change;
	unlink(index_target.c_str());
}

// Renames a finished temporary onto its target; errno when it could not be.
bool put_in_place(const std::string& temporary, const std::string& target, run_file* entry) {
	struct stat st;
	// A file replaced keeps its permission bits.
	if (stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode)) chmod(temporary.c_str(), st.st_mode & 07777);
	run_file_change change;
	if (rename(temporary.c_str(), target.c_str()) != 0) return false;
	keep_run_file(entry);
	return true;
}

}  // namespace

staged_file::staged_file(const std::string& name) : output_name(name) {
	target = would_be_path(name);
	struct stat st;
	if (stat(name.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) mode = how::special;
	written_path = mode == how::special ? name : target;
}

staged_file::~staged_file() {
	if (!done) discard();
}

int staged_file::open() {
	if (mode == how::special) {
		// A FIFO waits here for its reader: no change of the run's files holds meanwhile.
		return ::open(output_name.c_str(), O_WRONLY | O_CLOEXEC);
	}
	if (target.empty()) {
		errno = ENOENT;
		return -1;
	}
	// A file the user may not write stays protected, as opening it would keep it.
	struct stat st;
	if (lstat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(target.c_str(), W_OK) != 0) return -1;
	const int fd = create_temporary();
	if (fd >= 0 || !(errno == EACCES || errno == EPERM || errno == EROFS)) return fd;
	return open_in_place(errno);
}

int staged_file::create_temporary() {
	for (int attempt = 0; attempt < 100; attempt++) {
		const std::string temporary = temporary_name(target, attempt);
		run_file* f = new_run_file(temporary, run_file_kind::temporary_file);
		int fd, error;
		{
			run_file_change change;
			add_run_file(f);
			fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
			error = errno;
			// Not made by this run: a temporary of a process with the same number,
			// on another machine or gone.
			if (fd < 0) keep_run_file(f);
		}
		if (fd >= 0) {
			entry = f;
			written_path = temporary;
			return fd;
		}
		if (error != EEXIST) {
			errno = error;
			return -1;
		}
	}
	errno = EEXIST;
	return -1;
}

int staged_file::open_in_place(int cause) {
	struct stat st;
	if (lstat(target.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
		errno = cause;
		return -1;
	}
	run_file* f = new_run_file(target, run_file_kind::in_place);
	int fd, error;
	{
		run_file_change change;
		add_run_file(f);
		fd = ::open(target.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
		error = errno;
		if (fd < 0) keep_run_file(f);
	}
	if (fd < 0) {
		errno = error;
		return -1;
	}
	mode = how::in_place;
	entry = f;
	written_path = target;
	vrb.warning("The folder of [" + output_name + "] takes no new file: it is written in place, so a run that dies "
				"may leave it cut");
	return fd;
}

std::string staged_file::open_by_name() {
	close_library_fd();
	library_fd = open();
	if (library_fd < 0) return "";
	const std::string by_descriptor = "/proc/self/fd/" + std::to_string(library_fd);
	if (access(by_descriptor.c_str(), W_OK) == 0) return by_descriptor;
	return written_path;
}

void staged_file::close_library_fd() {
	if (library_fd >= 0) close(library_fd);
	library_fd = -1;
}

void staged_file::finish(staged_file* index) {
	close_library_fd();
	done = true;
	publication p;
	p.name = output_name;
	p.temporary = written_path;
	p.target = target;
	p.entry = entry;
	p.staged = mode == how::staged;
	if (index) {
		index->close_library_fd();
		p.indexed = true;
		p.index_name = index->output_name;
		// An index written in place is the new one already.
		if (index->mode == how::staged) p.index_target = index->target;
		if (!index->done && index->mode != how::special) {
			p.index_temporary = index->written_path;
			p.index_entry = index->entry;
		}
		index->done = true;
	}
	finished_outputs().push_back(p);
}

void staged_file::discard() {
	close_library_fd();
	done = true;
	remove_run_file(entry);
	entry = nullptr;
}

void publish_outputs() {
	std::vector<publication>& outputs = finished_outputs();
	for (const publication& p : outputs) {
		if (!p.staged) {
			// Written in place or directly: whole now, and the user's.
			keep_run_file(p.entry);
			keep_run_file(p.index_entry);
			continue;
		}
		if (p.indexed) remove_earlier_index(p.index_target, p.index_temporary);
		if (!put_in_place(p.temporary, p.target, p.entry))
			vrb.error("Impossible to put the finished output [" + p.name + "] in place of its temporary [" +
					  p.temporary + "]: " + strerror(errno));
		if (!p.index_entry) continue;
		if (p.index_target.empty()) keep_run_file(p.index_entry);
		else if (!put_in_place(p.index_temporary, p.index_target, p.index_entry))
			vrb.error("Impossible to put the index [" + p.index_name + "] in place of its temporary [" +
					  p.index_temporary + "]: " + strerror(errno));
	}
	outputs.clear();
}
