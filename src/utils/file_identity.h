#ifndef VESTRIX_FILE_IDENTITY_H
#define VESTRIX_FILE_IDENTITY_H

// A run never writes over one of its own inputs, never writes two of its
// outputs into one file and never writes records where it prints its log:
// files that exist are compared by device and inode, so that "./x.bcf", a
// symbolic or a hard link are caught as well as the same name; files that do
// not exist yet by the absolute path they would be created at.

#include <string>
#include <utility>
#include <vector>

// True when both paths exist and name the same file.
bool same_file(const std::string& a, const std::string& b);

// The absolute path a file would be created at: the real path of its folder
// and its name, a symbolic link in the last step followed. Empty when the
// folder does not exist or the path names no file (a trailing "/", "." or "..").
std::string would_be_path(const std::string& path);

// True when writing to a and to b would write one file, whether it exists yet
// or not. The null device is never one file: what goes there is dropped.
bool same_written_file(const std::string& a, const std::string& b);

// True for "-" and for a path that is the file standard output goes to (but
// the null device).
bool is_standard_output(const std::string& path);

// True when name exists and is not a regular file (a FIFO, /dev/null).
bool is_special_file(const std::string& name);

// True for a regular file: a list that the check of outputs against inputs may
// read before the run reads it again (a pipe, as from "<(ls *.bcf)", may not).
bool readable_twice(const std::string& path);

// A file named by a command-line option: the option's name (without dashes)
// and the path, or a label such as "--input list, line 3" for a file named
// inside a list.
struct named_file {
	std::string option;
	std::string path;
};

// The index files that htslib looks for beside each input (<file>.csi,
// <file>.tbi), labelled as the index of that input.
std::vector<named_file> index_files_of(const std::vector<named_file>& inputs);

// Fatal ("ERROR: ...", exit 1) when an output is standard output, where the
// programs print their log. Call before anything is opened for writing.
void refuse_standard_output(const std::vector<named_file>& outputs);

// Fatal when an output names the same file as an input; the message names
// both options. Call before anything is opened for writing.
void refuse_outputs_naming_inputs(const std::vector<named_file>& outputs, const std::vector<named_file>& inputs);

// Fatal when an output would be written where an input's index is, or where
// htslib looks for it: an index that does not exist yet is compared by the
// path it would be created at. The message names both options.
void refuse_outputs_naming_indexes(const std::vector<named_file>& outputs, const std::vector<named_file>& indexes);

// Fatal when two outputs would be one file, existing or not; the message
// names both options. Call before anything is opened for writing.
void refuse_outputs_naming_one_file(const std::vector<named_file>& outputs);

#endif
