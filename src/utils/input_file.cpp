/*
 * Opens a file and builds a decompressing chain over it, so that callers read plain text whatever
 * the compression.
 */
#include "input_file.h"

#include "memory_guard.h"

#include <boost/iostreams/filter/bzip2.hpp>
#include <boost/iostreams/filter/gzip.hpp>

#include <cerrno>

std::string compression_extension(const std::string& filename) {
	std::string::size_type dot = filename.find_last_of('.');
	return dot == std::string::npos ? filename : filename.substr(dot + 1);
}

input_file::input_file(const std::string& filename) {
	std::string ext = compression_extension(filename);
	bool gz = (ext == "gz"), bz2 = (ext == "bz2");
	// Cleared first, so that an ENOMEM seen below cannot be left over from an earlier call.
	errno = 0;
	file_stream.open(filename, (gz || bz2) ? (std::ios::in | std::ios::binary) : std::ios::in);
	if (file_stream.fail()) {
		if (errno == ENOMEM) out_of_memory("to open [" + filename + "]");
		return;
	}
	if (gz) push(boost::iostreams::gzip_decompressor());
	else if (bz2) push(boost::iostreams::bzip2_decompressor());
	push(file_stream);
}

input_file::~input_file() { close(); }

void input_file::close() {
	if (!file_stream.fail()) {
		// The chain reads from file_stream, so it is taken down before the file closes.
		reset();
		file_stream.close();
	}
}
