#ifndef VESTRIX_INPUT_FILE_H
#define VESTRIX_INPUT_FILE_H

#include <boost/iostreams/filtering_stream.hpp>
#include <fstream>
#include <string>

// Text reader over a plain, gzip (".gz") or bzip2 (".bz2") file, chosen by
// the text after the last dot of the name.
class input_file : public boost::iostreams::filtering_istream {
public:
	std::ifstream file_stream;

	input_file(const std::string& filename);
	~input_file();
	void close();
	// True when the file could not be opened.
	bool fail_to_open() const { return file_stream.fail(); }
};

// "gz", "bz2" or anything else: the text after the last dot, or the whole name.
std::string compression_extension(const std::string& filename);

#endif
