#ifndef VESTRIX_PROGRAM_START_H
#define VESTRIX_PROGRAM_START_H

// First thing in every program's main: the handlers and process settings of
// a run (out of memory, stop signals, thread stacks, malloc arenas). Linking
// the library installs nothing by itself.
void start_program();

#endif
