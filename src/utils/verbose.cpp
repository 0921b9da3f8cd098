#include "verbose.h"

#include "failed_run.h"
#include "string_utils.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>

verbose::verbose() : to_screen(true), to_log(false), last_percent(-1) {
	doing("start-up");
	message_writer_built(true);
}

verbose::~verbose() {
	message_writer_built(false);
	if (log_stream.is_open()) log_stream.close();
}

bool verbose::open_log(const std::string& fname) {
	log_stream.open(fname, std::ios::out | std::ios::trunc);
	if (log_stream.fail()) return false;
	log_name = fname;
	to_log = true;
	keep_log_for_failures(fname);
	return true;
}

void verbose::write_log(const std::string& text) {
	if (!to_log) return;
	log_stream << text << std::endl;
	// The state is sticky: lines that others wrote to log_stream directly are checked here too.
	if (log_stream) return;
	const int cause = errno;
	to_log = false;
	error("Failed to write to log file [" + log_name + "]" + (cause ? std::string(": ") + std::strerror(cause) : ""));
}

// Messages quote names and values from outside the program: none of their
// bytes reaches the terminal or the log as a control sequence. A message's
// own last line break, as some bullets end with, stays.
static std::string shown(const std::string& text) {
	if (!text.empty() && text.back() == '\n') return escaped_text(text.substr(0, text.size() - 1)) + "\n";
	return escaped_text(text);
}

void verbose::doing(const std::string& given) {
	const std::string text = shown(given);
	const size_t n = std::min(text.size(), sizeof(step) - 1);
	std::memcpy(step, text.data(), n);
	step[n] = 0;
}

std::string verbose::current_step() const {
	char copy[sizeof(step)];
	std::memcpy(copy, step, sizeof(step));
	copy[sizeof(step) - 1] = 0;
	return copy;
}

void verbose::title(std::string text) {
	text = shown(text);
	doing(text);
	if (to_screen) std::cout << "\n" << text << std::endl;
	write_log("\n" + text);
}

void verbose::bullet(std::string text) {
	text = shown(text);
	if (to_screen) std::cout << "  * " << text << std::endl;
	write_log("  * " + text);
}

void verbose::warning(std::string text) {
	text = shown(text);
	if (to_screen) std::cout << "\n\x1b[33mWARNING: \x1b[0m" << text << std::endl;
	write_log("\nWARNING: " + text);
}

void verbose::error(std::string text) { end_failed_run(shown(text)); }

void verbose::progress(std::string text, float fraction) {
	if (!to_screen) return;
	int p = (int)(((double)fraction) * 100.0);
	if (p < last_percent) last_percent = -1;
	if (p > last_percent) {
		std::cout << shown(text) << " [" << p << "%]\r" << std::flush;
		last_percent = p;
	}
}

void verbose::pending(std::string text) {
	if (to_screen) std::cout << shown(text) << " ...\r" << std::flush;
}
