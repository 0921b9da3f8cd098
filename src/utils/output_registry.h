#ifndef VESTRIX_OUTPUT_REGISTRY_H
#define VESTRIX_OUTPUT_REGISTRY_H

#include <string>

// The outputs of a run. A run that fails removes them, so that no cut file,
// nor a whole one beside a cut one, is left under an output's name (the log
// holds the reason). Only regular files are ever removed: an output that is
// a device or a FIFO is not registered, and one replaced since is left alone.

// An output the run has opened (or is about to create): registered when it
// is a regular file, or does not exist yet.
void register_output(const std::string& name);
// The output could not be opened: it is not the run's to remove.
void forget_output(const std::string& name);
// Removes a registered output now, even one the run did not get to write
// (an index that could not be written: an earlier one would not match).
void discard_output(const std::string& name);
// The fatal path: removes every registered output. Allocates nothing.
void remove_outputs_of_failed_run();

// True when name exists and is not a regular file (a FIFO, /dev/null).
bool is_special_file(const std::string& name);

#endif
