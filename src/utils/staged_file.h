#ifndef VESTRIX_STAGED_FILE_H
#define VESTRIX_STAGED_FILE_H

#include <string>

struct run_file;

// An output that appears under its name whole or not at all. Its bytes go to
// a temporary file beside it, hidden and naming the program and the process
// (".<name>.<program>.<pid>.tmp"), which publish_outputs() renames onto the
// name once the run has finished its outputs. Every end the run sees removes
// the temporary; a run killed leaves at most the temporary, never a cut file
// under the output's name, and an earlier file of that name stays as it was
// until the new one replaces it.
// - Through a symbolic link the temporary sits beside the link's target and
//   replaces the target: the link stays.
// - A new output gets the permissions that creating it directly would give;
//   one that replaces a file keeps that file's permission bits, and a file
//   the user may not write is refused, as opening it would be.
// - A FIFO, /dev/null or any file that is not a regular file is written
//   directly. So is an existing output whose folder takes no new file, with
//   a warning: a run that dies may leave it cut (a failed run removes it, or
//   empties it where the folder forbids removing too).
class staged_file {
public:
	explicit staged_file(const std::string& name);
	// A file that was not finished is discarded.
	~staged_file();
	staged_file(const staged_file&) = delete;
	staged_file& operator=(const staged_file&) = delete;

	// Creates the file (the temporary, or the output itself when written
	// directly) and opens it for writing: a descriptor the caller owns, or
	// -1 with errno set.
	int open();
	// For a library that opens the file by its name (htslib writing an
	// index): creates it as open() does and gives a name that reaches the
	// file created here, even once an end has removed the temporary's name;
	// empty with errno set when it cannot be created.
	std::string open_by_name();

	// The name the user gave.
	const std::string& name() const { return output_name; }
	// Where the bytes go: the temporary, or the output itself.
	const std::string& path() const { return written_path; }
	// Written under a temporary name.
	bool staged() const { return mode == how::staged; }
	// A regular file: it can be read again (indexed).
	bool regular() const { return mode != how::special; }

	// The file is whole: publish_outputs() puts it in place, after the files
	// finished before it. index: the output's index, written (and not
	// finished itself) or discarded; the earlier index of the output is
	// removed before the output is renamed into place, and the new one
	// renamed after it, so that no moment pairs the output with the index of
	// another file.
	void finish(staged_file* index = nullptr);
	// Removes what was written: the temporary, or the output written in place.
	void discard();

private:
	enum class how { staged, in_place, special };
	std::string output_name, target, written_path;
	how mode = how::staged;
	run_file* entry = nullptr;
	int library_fd = -1;
	bool done = false;

	int create_temporary();
	int open_in_place(int cause);
	void close_library_fd();
};

// Renames every finished output into place, in the order they were
// finished; fatal when one cannot be. Called at the end of a run's work.
void publish_outputs();

#endif
