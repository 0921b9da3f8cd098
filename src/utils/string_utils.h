#ifndef VESTRIX_STRING_UTILS_H
#define VESTRIX_STRING_UTILS_H

#include <sstream>
#include <string>
#include <vector>

class string_utils {
public:
	int split(const std::string& text, std::vector<std::string>& tokens, const std::string& separators = " \t",
			  unsigned int max_tokens = 1000000) const;

	template <class T> std::string str(T value, int precision = -1) const {
		std::ostringstream s;
		if (precision >= 0) {
			s.setf(std::ios::fixed, std::ios::floatfield);
			s.precision(precision);
		}
		s << value;
		return s.str();
	}
};

extern string_utils stb;

// The whole text as a decimal int (as strtol reads it); false for anything
// else: "2abc", "", a number beyond the range of int.
bool read_whole_int(const std::string& text, int& value);

// Text from outside the program (a name the user gave, a value from a file)
// as a message shows it: every byte a terminal could act on (C0 and C1
// controls, DEL, bytes of no UTF-8 character) written as \xNN, the rest as
// it is.
std::string escaped_text(const std::string& text);

// A line or value read from a file, as a message quotes it: escaped, and cut
// with "..." once it would show more than `limit` bytes (a binary file
// read where a list is expected has lines of any length).
std::string excerpt(const std::string& text, size_t limit = 120);

#endif
