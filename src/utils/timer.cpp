/*
 * Measures wall-clock time from construction and from the latest mark(), which has to precede
 * seconds_since_mark().
 */
#include "timer.h"

timer::timer() : start_time(std::chrono::system_clock::now()), mark_time() {}

void timer::mark() { mark_time = std::chrono::system_clock::now(); }

double timer::seconds_since_mark() const {
	auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now() - mark_time).count();
	// Whole milliseconds, the rest dropped: 1,234,567,890 ns gives 1234, returned as 1.234.
	uint32_t ms = (uint32_t)(ns / 1000000);
	return ms / 1000.0;
}

uint32_t timer::seconds_since_start() const {
	auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now() - start_time).count();
	return (uint32_t)(ns / 1000000000);
}
