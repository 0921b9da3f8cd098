#include "program_start.h"

#include "memory_guard.h"
#include "run_end.h"
#include "thread_budget.h"

void start_program() {
	arm_memory_guard();
	install_stop_signal_handlers();
	end_run_when_htslib_threads_fail();
}
