#ifndef VESTRIX_OUTPUT_FILE_H
#define VESTRIX_OUTPUT_FILE_H

#include "staged_file.h"

#include <boost/iostreams/filtering_stream.hpp>
#include <memory>
#include <string>

// Text writer over a plain, gzip (".gz") or bzip2 (".bz2") file, chosen by
// the text after the last dot of the name. The file is written under its
// temporary name (staged_file.h) and finished when closed whole.
class output_file : public boost::iostreams::filtering_ostream {
public:
	output_file(const std::string& filename);
	~output_file();
	void open(const std::string& filename);
	// Flushes and releases the chain, then closes the file: finished when
	// every byte was written, else write_failed() and the file discarded.
	void close();
	// True when the file could not be created: writers must not lose output silently.
	bool fail_to_open() const { return fd < 0; }
	// A write or the close failed; the errno of the first failure.
	bool write_failed() const { return failure != 0; }
	int write_error() const { return failure; }

private:
	std::unique_ptr<staged_file> file;
	int fd = -1;
	int failure = 0;
};

// Closes fd; fatal, naming the file, when it could not be written or closed.
void close_written_file(output_file& fd, const std::string& filename);

#endif
