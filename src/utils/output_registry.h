#ifndef VESTRIX_OUTPUT_REGISTRY_H
#define VESTRIX_OUTPUT_REGISTRY_H

#include <string>

// The files a run makes. A run that fails removes its outputs, so that no cut
// file, nor a whole one beside a cut one, is left under an output's name (the
// log holds the reason); every run removes its temporary files at its end.
// An output is known by what the run opened: the file itself (a symbolic link
// followed, so the link stays) as it was right after the opening. Only that
// file is removed, and only while it is a regular file: a file replaced since,
// a device or a FIFO is left alone.

// An output the run has just opened (created or truncated).
void register_output(const std::string& name);
// An output a library is about to create itself (an index being built):
// whatever regular file stands at its place is the run's, until
// register_output records what was made.
void expect_output(const std::string& name);
// Removes an output now, even one the run did not get to write (an index that
// could not be written: an earlier one would not match its file).
void discard_output(const std::string& name);
// A temporary file or folder of the run, removed when the run ends, whether
// it succeeds or fails; a folder's files are registered after it.
void register_temporary(const std::string& path, bool folder);

// Removes the run's temporary files and, when it failed, its outputs. No
// allocation and no lock: callable from a signal handler, or from a thread
// while another waits for memory.
void remove_run_files(bool failed);

#endif
