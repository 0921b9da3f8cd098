#include "output_file.h"

#include "input_file.h"
#include "memory_guard.h"
#include "output_registry.h"
#include "verbose.h"

#include <boost/iostreams/filter/bzip2.hpp>
#include <boost/iostreams/filter/gzip.hpp>

#include <cerrno>

namespace {

// The file as the last link of the chain. A failed write is recorded in the
// file stream's state and the bytes are dropped: the library would otherwise
// retry a short write forever (a full disk hangs instead of failing).
class file_sink {
public:
	typedef char char_type;
	typedef boost::iostreams::sink_tag category;
	explicit file_sink(std::ofstream& file) : file(&file) {}
	std::streamsize write(const char* s, std::streamsize n) {
		if (file->good()) file->write(s, n);
		return n;
	}

private:
	std::ofstream* file;
};

}  // namespace

output_file::output_file(const std::string& filename) { open(filename); }

output_file::~output_file() { close(); }

void output_file::open(const std::string& filename) {
	std::string ext = compression_extension(filename);
	bool gz = (ext == "gz"), bz2 = (ext == "bz2");
	clear();
	file_stream.clear();
	errno = 0;
	file_stream.open(filename, (gz || bz2) ? (std::ios::out | std::ios::trunc | std::ios::binary)
										   : (std::ios::out | std::ios::trunc));
	if (file_stream.fail()) {
		if (errno == ENOMEM) out_of_memory("to open [" + filename + "]");
		return;
	}
	register_output(filename);
	if (gz) push(boost::iostreams::gzip_compressor(boost::iostreams::gzip_params()));
	else if (bz2) push(boost::iostreams::bzip2_compressor(boost::iostreams::bzip2_params(9, 30)));
	push(file_sink(file_stream));
}

void output_file::close() {
	// The chain goes even after a failed write (the sink drops the bytes): left
	// complete, the base destructor would flush it into the destroyed file stream.
	if (is_complete()) reset();
	if (file_stream.is_open()) file_stream.close();
}

void close_written_file(output_file& fd, const std::string& filename) {
	fd.close();
	// A full disk shows only in the stream states: the text would be lost without a word.
	if (fd.bad() || fd.file_stream.fail()) vrb.error("Impossible to write output file [" + filename + "]");
}
