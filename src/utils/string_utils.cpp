#include "string_utils.h"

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
