#ifndef VESTRIX_OUTPUT_FILE_H
#define VESTRIX_OUTPUT_FILE_H

#include <boost/iostreams/filtering_stream.hpp>
#include <fstream>
#include <string>

// Text writer over a plain, gzip (".gz") or bzip2 (".bz2") file, chosen by
// the text after the last dot of the name.
class output_file : public boost::iostreams::filtering_ostream {
public:
	std::ofstream file_stream;

	output_file(const std::string& filename);
	~output_file();
	void open(const std::string& filename);
	// Flushes and releases the chain, then closes the file; a failed write or
	// close leaves file_stream failed.
	void close();
	// True when the file could not be created: writers must not lose output silently.
	bool fail_to_open() const { return file_stream.fail(); }
};

// Closes fd; fatal, naming the file, when it could not be written or closed.
void close_written_file(output_file& fd, const std::string& filename);

#endif
