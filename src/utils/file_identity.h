#ifndef VESTRIX_FILE_IDENTITY_H
#define VESTRIX_FILE_IDENTITY_H

// A run never writes over one of its own inputs: outputs and logs are compared
// with the inputs as files (device and inode), so that "./x.bcf", a symbolic
// link or a hard link to an input are caught as well as the same name.

#include <string>
#include <utility>
#include <vector>

// True when both paths exist and name the same file.
bool same_file(const std::string& a, const std::string& b);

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

// Fatal ("ERROR: ...", exit 1) when an output names the same file as an input;
// the message names both options. Call before anything is opened for writing.
void refuse_outputs_naming_inputs(const std::vector<named_file>& outputs, const std::vector<named_file>& inputs);

#endif
