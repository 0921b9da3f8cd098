#include "verbose.h"

#include "run_end.h"
#include "run_files.h"
#include "string_utils.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>

namespace {

// Constant-initialised: valid before the message writer is built.
std::atomic<bool> writer_standing{false};

}  // namespace

verbose::verbose() : to_screen(true), to_log(false), last_percent(-1) {
	doing("start-up");
	writer_standing.store(true);
}

verbose::~verbose() {
	writer_standing.store(false);
	if (log_stream.is_open()) log_stream.close();
}

bool verbose::standing() { return writer_standing.load(); }

bool verbose::open_log(const std::string& fname) {
	log_stream.open(fname, std::ios::out | std::ios::trunc);
	if (log_stream.fail()) return false;
	log_name = fname;
	to_log = true;
	keep_log_for_failures(fname.c_str());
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

void verbose::error(std::string text) {
	text = shown(text);
	if (!standing()) end_failed_run_now({text.c_str()});
	claim_run_end();
	// Nothing the run wrote is left to pass for a result (the log aside).
	remove_run_files(true);
	// The log first: the screen may be a pipe that nobody reads.
	if (to_log) log_stream << "\nERROR: " << text << std::endl;
	const bool log_failed = to_log && !log_stream;
	end_logged();
	if (to_screen) std::cout << "\n\x1b[31mERROR: \x1b[0m" << text << std::endl;
	if (log_failed && to_screen)
		std::cout << "\n\x1b[31mERROR: \x1b[0mFailed to write to log file [" << shown(log_name) << "]" << std::endl;
	exit(1);
}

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
