#include "string_utils.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

int string_utils::split(const std::string& text, std::vector<std::string>& tokens, const std::string& separators,
						unsigned int max_tokens) const {
	tokens.clear();
	if (text.empty()) {
		tokens.emplace_back();
		return 1;
	}
	std::string::size_type start = text.find_first_not_of(separators);
	while (start != std::string::npos && tokens.size() < max_tokens) {
		std::string::size_type end = text.find_first_of(separators, start);
		tokens.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
		if (end == std::string::npos) break;
		start = text.find_first_not_of(separators, end);
	}
	if (!tokens.empty() && !tokens.back().empty() && tokens.back().back() == '\r') tokens.back().pop_back();
	return (int)tokens.size();
}

bool read_whole_int(const std::string& text, int& value) {
	if (text.empty()) return false;
	errno = 0;
	char* end = nullptr;
	long v = strtol(text.c_str(), &end, 10);
	if (*end != '\0' || errno == ERANGE || v < INT_MIN || v > INT_MAX) return false;
	value = (int)v;
	return true;
}

namespace {

// Length of the character that begins at text[i] when a terminal may show it
// as it is (a printable ASCII byte or a whole UTF-8 character that is no C1
// control); 0 when its bytes are to be escaped one by one.
size_t printable_length(const std::string& text, size_t i) {
	const unsigned char c = (unsigned char)text[i];
	if (c < 0x80) return c >= 0x20 && c != 0x7f ? 1 : 0;
	size_t n;
	unsigned int code;
	if (c >= 0xc2 && c <= 0xdf) n = 2, code = c & 0x1fu;
	else if (c >= 0xe0 && c <= 0xef) n = 3, code = c & 0x0fu;
	else if (c >= 0xf0 && c <= 0xf4) n = 4, code = c & 0x07u;
	else return 0;
	if (i + n > text.size()) return 0;
	for (size_t k = 1; k < n; k++) {
		const unsigned char d = (unsigned char)text[i + k];
		if ((d & 0xc0) != 0x80) return 0;
		code = (code << 6) | (d & 0x3fu);
	}
	// Overlong forms, surrogates and code points past U+10FFFF are no characters.
	if ((n == 3 && code < 0x800) || (n == 4 && (code < 0x10000 || code > 0x10ffff)) ||
		(code >= 0xd800 && code <= 0xdfff))
		return 0;
	return code >= 0x80 && code <= 0x9f ? 0 : n;
}

// The text as shown, at most `limit` bytes of it (all of it for npos).
std::string shown_text(const std::string& text, size_t limit) {
	static const char hex[] = "0123456789abcdef";
	std::string shown;
	for (size_t i = 0; i < text.size();) {
		const size_t n = printable_length(text, i);
		std::string piece;
		if (n) piece = text.substr(i, n);
		else piece = {'\\', 'x', hex[((unsigned char)text[i]) >> 4], hex[((unsigned char)text[i]) & 0xf]};
		if (limit != std::string::npos && shown.size() + piece.size() > limit) return shown + "...";
		shown += piece;
		i += n ? n : 1;
	}
	return shown;
}

}  // namespace

std::string escaped_text(const std::string& text) { return shown_text(text, std::string::npos); }

std::string excerpt(const std::string& text, size_t limit) { return shown_text(text, limit); }
