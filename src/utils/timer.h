/*
 * Holds two wall-clock points, set at construction and by mark(), from which elapsed seconds are
 * computed.
 */
#ifndef VESTRIX_TIMER_H
#define VESTRIX_TIMER_H

#include <chrono>
#include <cstdint>

class timer {
public:
	std::chrono::system_clock::time_point start_time;
	std::chrono::system_clock::time_point mark_time;

	timer();
	void mark();
	double seconds_since_mark() const;
	uint32_t seconds_since_start() const;
};

extern timer tac;

#endif
