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

#endif
