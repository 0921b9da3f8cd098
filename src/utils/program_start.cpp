/*
 * Arms the memory guard, then installs the stop-signal handlers.
 */
#include "program_start.h"

#include "memory_guard.h"
#include "run_end.h"

void start_program() {
	arm_memory_guard();
	install_stop_signal_handlers();
}
