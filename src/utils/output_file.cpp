#include "output_file.h"

#include "input_file.h"

#include <boost/iostreams/filter/bzip2.hpp>
#include <boost/iostreams/filter/gzip.hpp>

output_file::output_file(const std::string& filename) { open(filename); }

output_file::~output_file() { close(); }

void output_file::open(const std::string& filename) {
	std::string ext = compression_extension(filename);
	bool gz = (ext == "gz"), bz2 = (ext == "bz2");
	file_stream.clear();
	file_stream.open(filename, (gz || bz2) ? (std::ios::out | std::ios::trunc | std::ios::binary)
										   : (std::ios::out | std::ios::trunc));
	if (file_stream.fail()) return;
	if (gz) push(boost::iostreams::gzip_compressor(boost::iostreams::gzip_params()));
	else if (bz2) push(boost::iostreams::bzip2_compressor(9, 30));
	push(file_stream);
}

void output_file::close() {
	if (!file_stream.fail() && file_stream.is_open()) {
		reset();
		file_stream.close();
	}
}
