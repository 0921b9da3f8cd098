#include "verbose.h"

#include <cstdlib>
#include <iostream>
#include <mutex>

verbose::verbose() : to_screen(true), to_log(false), last_percent(-1) {}

verbose::~verbose() {
	if (log_stream.is_open()) log_stream.close();
}

bool verbose::open_log(const std::string& fname) {
	log_stream.open(fname, std::ios::out | std::ios::trunc);
	if (log_stream.fail()) return false;
	to_log = true;
	return true;
}

void verbose::title(std::string text) {
	if (to_screen) std::cout << "\n" << text << std::endl;
	if (to_log) log_stream << "\n" << text << std::endl;
}

void verbose::bullet(std::string text) {
	if (to_screen) std::cout << "  * " << text << std::endl;
	if (to_log) log_stream << "  * " << text << std::endl;
}

void verbose::warning(std::string text) {
	if (to_screen) std::cout << "\n\x1b[33mWARNING: \x1b[0m" << text << std::endl;
	if (to_log) log_stream << "\nWARNING: " << text << std::endl;
}

void verbose::error(std::string text) {
	// Worker threads can fail at the same moment: only the first one reports
	// and exits, the others wait here (exit from two threads at once is undefined).
	static std::mutex error_mutex;
	error_mutex.lock();
	if (to_screen) std::cout << "\n\x1b[31mERROR: \x1b[0m" << text << std::endl;
	if (to_log) log_stream << "\nERROR: " << text << std::endl;
	exit(1);
}

void verbose::progress(std::string text, float fraction) {
	if (!to_screen) return;
	int p = (int)(((double)fraction) * 100.0);
	if (p < last_percent) last_percent = -1;
	if (p > last_percent) {
		std::cout << text << " [" << p << "%]\r" << std::flush;
		last_percent = p;
	}
}

void verbose::pending(std::string text) {
	if (to_screen) std::cout << text << " ...\r" << std::flush;
}
