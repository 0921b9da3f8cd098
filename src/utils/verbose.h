#ifndef VESTRIX_VERBOSE_H
#define VESTRIX_VERBOSE_H

#include <fstream>
#include <string>

// Message writer: titles, bullets, warnings and fatal errors to the screen
// and, once --log is open, to the log file (without colours). The log is
// flushed after every message: a failed write is fatal, not a silently
// empty log.
class verbose {
public:
	std::ofstream log_stream;
	bool to_screen;
	bool to_log;
	int last_percent;
	std::string log_name;

	verbose();
	~verbose();

	// Opens the log (truncating); returns false when it cannot be created.
	bool open_log(const std::string& fname);

	// A title also names the step the run is in, for the out-of-memory message.
	void title(std::string text);
	// Names the step without printing anything.
	void doing(const std::string& text);
	std::string current_step() const;
	// The same without a copy, for a handler that may not allocate.
	const char* current_step_text() const { return step; }
	void bullet(std::string text);
	void warning(std::string text);
	[[noreturn]] void error(std::string text);
	void progress(std::string text, float fraction);
	void pending(std::string text);

	// Whether the message writer stands (built and not yet destroyed): only
	// then can a failure report through it.
	static bool standing();

private:
	// Plain characters, read by the fatal path of any thread: a step changing
	// at that moment gives a mixed text, never a crash.
	char step[256];

	// Writes to the log and flushes; a log that cannot be written ends the run.
	void write_log(const std::string& text);
};

extern verbose vrb;

#endif
