#ifndef VESTRIX_MEMORY_GUARD_H
#define VESTRIX_MEMORY_GUARD_H

#include <string>

// Running out of memory ends the run with one fatal message naming what was
// being done, whether the allocation failed in the program (new) or in a C
// library (malloc, calloc, realloc: htslib goes on with a failed buffer and
// crashes). The guard is armed before the static objects are built; called
// first thing in main, this lets its message name the step the run is in.
void install_memory_guard();

// Fatal: "Not enough memory " + what, and a hint to ask for less.
[[noreturn]] void out_of_memory(const std::string& what);

#endif
