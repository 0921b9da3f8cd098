#include "output_file.h"

#include "input_file.h"
#include "memory_guard.h"
#include "verbose.h"

#include <boost/iostreams/filter/bzip2.hpp>
#include <boost/iostreams/filter/gzip.hpp>

#include <unistd.h>

#include <cerrno>

namespace {

// The file as the last link of the chain. A failed write is recorded and the
// bytes are dropped: the library would otherwise retry a short write forever
// (a full disk hangs instead of failing).
class descriptor_sink {
public:
	typedef char char_type;
	typedef boost::iostreams::sink_tag category;
	descriptor_sink(int fd, int& failure) : fd(fd), failure(&failure) {}
	std::streamsize write(const char* s, std::streamsize n) {
		std::streamsize left = n;
		while (left > 0 && *failure == 0) {
			const ssize_t written = ::write(fd, s, (size_t)left);
			if (written < 0 && errno == EINTR) continue;
			if (written <= 0) {
				*failure = written < 0 ? errno : EIO;
				break;
			}
			s += written;
			left -= written;
		}
		return n;
	}

private:
	int fd;
	int* failure;
};

}  // namespace

output_file::output_file(const std::string& filename) { open(filename); }

output_file::~output_file() { close(); }

void output_file::open(const std::string& filename) {
	close();
	std::string ext = compression_extension(filename);
	bool gz = (ext == "gz"), bz2 = (ext == "bz2");
	clear();
	failure = 0;
	file.reset(new staged_file(filename));
	errno = 0;
	fd = file->open();
	if (fd < 0) {
		if (errno == ENOMEM) out_of_memory("to open [" + filename + "]");
		failure = errno ? errno : EIO;
		return;
	}
	if (gz) push(boost::iostreams::gzip_compressor(boost::iostreams::gzip_params()));
	else if (bz2) push(boost::iostreams::bzip2_compressor(boost::iostreams::bzip2_params(9, 30)));
	push(descriptor_sink(fd, failure));
}

void output_file::close() {
	// The chain goes even after a failed write (the sink drops the bytes): left
	// complete, the base destructor would flush it into a closed descriptor.
	if (is_complete()) reset();
	if (fd < 0) {
		file.reset();
		return;
	}
	if (bad() && !failure) failure = EIO;
	// A file system that writes late (NFS) reports its failure here.
	if (::close(fd) != 0 && !failure) failure = errno;
	fd = -1;
	if (failure) file->discard();
	else file->finish();
	file.reset();
}

void close_written_file(output_file& fd, const std::string& filename) {
	fd.close();
	// A full disk shows only in the stream states: the text would be lost without a word.
	if (fd.write_failed() || fd.bad())
		vrb.error("Impossible to write output file [" + filename + "]" + limit_reached(fd.write_error()));
}
