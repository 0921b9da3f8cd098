#ifndef VESTRIX_VERBOSE_H
#define VESTRIX_VERBOSE_H

#include <fstream>
#include <string>

// Message writer: titles, bullets, warnings and fatal errors to the screen
// and, once --log is open, to the log file (without colours).
class verbose {
public:
	std::ofstream log_stream;
	bool to_screen;
	bool to_log;
	int last_percent;

	verbose();
	~verbose();

	// Opens the log (truncating); returns false when it cannot be created.
	bool open_log(const std::string& fname);

	void title(std::string text);
	void bullet(std::string text);
	void warning(std::string text);
	[[noreturn]] void error(std::string text);
	void progress(std::string text, float fraction);
	void pending(std::string text);
};

extern verbose vrb;

#endif
