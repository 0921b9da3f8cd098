#include "vcf_output.h"

#include "memory_guard.h"
#include "thread_budget.h"
#include "verbose.h"

#include <htslib/bgzf.h>
#include <htslib/hfile.h>
#include <htslib/hts.h>
#include <htslib/tbx.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace {

bool ends_with(const std::string& s, const std::string& suffix) {
	return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// One typed value of a BCF record: a type byte (count in the high nibble, 15
// for a count given as a typed integer after it), then count values of that
// type for each of `times` samples. Steps p over it; false when it runs past end.
bool skip_typed_value(const uint8_t*& p, const uint8_t* end, uint64_t times) {
	static const int size_of[8] = {0, 1, 2, 4, 8, 4, -1, 1};
	if (p >= end) return false;
	const int type = *p & 0xf;
	uint64_t count = *p >> 4;
	p++;
	if (size_of[type & 7] < 0 || type > 7) return false;
	if (count == 15) {
		if (p >= end) return false;
		const int count_type = *p & 0xf;
		p++;
		if (count_type < 1 || count_type > 3 || end - p < size_of[count_type]) return false;
		int64_t n = 0;
		if (count_type == 1) n = (int8_t)p[0];
		else if (count_type == 2) n = (int16_t)(p[0] | p[1] << 8);
		else n = (int32_t)((uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24);
		if (n < 0) return false;
		p += size_of[count_type];
		count = (uint64_t)n;
	}
	const uint64_t bytes = count * (uint64_t)size_of[type] * times;
	if ((uint64_t)(end - p) < bytes) return false;
	p += bytes;
	return true;
}

// The serialised record holds its ID, alleles, FILTER, INFO and FORMAT
// fields in full, and nothing after them.
bool bcf_record_whole(const bcf1_t* rec) {
	const uint8_t* p = (const uint8_t*)rec->shared.s;
	const uint8_t* end = p + rec->shared.l;
	if (!p && rec->shared.l) return false;
	for (uint32_t i = 0; i < 2u + rec->n_allele; i++)
		if (!skip_typed_value(p, end, 1)) return false;
	for (uint32_t i = 0; i < 2u * rec->n_info; i++)
		if (!skip_typed_value(p, end, 1)) return false;
	if (p != end) return false;
	if (rec->n_sample == 0 || rec->n_fmt == 0) return true;
	p = (const uint8_t*)rec->indiv.s;
	end = p + rec->indiv.l;
	if (!p) return false;
	for (uint32_t i = 0; i < rec->n_fmt; i++)
		if (!skip_typed_value(p, end, 1) || !skip_typed_value(p, end, rec->n_sample)) return false;
	return p == end;
}

// The VCF line as formatted: every column present, none empty, the line ended.
bool vcf_line_whole(const kstring_t& line, const bcf1_t* rec) {
	if (line.l == 0 || !line.s || line.s[line.l - 1] != '\n') return false;
	uint64_t columns = 1;
	for (size_t i = 0; i + 1 < line.l; i++) {
		if (line.s[i] != '\t') continue;
		if (i == 0 || line.s[i - 1] == '\t' || line.s[i + 1] == '\t' || line.s[i + 1] == '\n') return false;
		columns++;
	}
	return columns == (rec->n_sample ? 9 + (uint64_t)rec->n_sample : 8);
}

// Every block of a BGZF file written whole: its header, then the next block
// where its size says, the last the empty end-of-file block. htslib's
// compressing threads write a block whose compression failed (for want of
// memory) as its unset buffer, and report nothing.
bool bgzf_blocks_whole(const std::string& path) {
	const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
	if (fd < 0) return true;  // nothing to read again
	struct stat st;
	bool whole = fstat(fd, &st) == 0;
	const off_t size = st.st_size;
	off_t at = 0, last_size = 0;
	while (whole && at < size) {
		uint8_t h[18];
		whole = pread(fd, h, sizeof(h), at) == (ssize_t)sizeof(h) && h[0] == 0x1f && h[1] == 0x8b && h[2] == 8 &&
				(h[3] & 4) && h[10] == 6 && h[11] == 0 && h[12] == 'B' && h[13] == 'C' && h[14] == 2 && h[15] == 0;
		last_size = (off_t)(h[16] | h[17] << 8) + 1;
		at += last_size;
	}
	close(fd);
	return whole && at == size && last_size == 28;
}

}  // namespace

std::string vcf_output_mode(const std::string& filename) {
	if (filename.size() > 6 && ends_with(filename, "vcf.gz")) return "wz";
	if (filename.size() > 3 && ends_with(filename, "bcf")) return "wb";
	return "w";
}

bool written_record_whole(const htsFile* fp, const bcf1_t* rec) {
	const bool text = fp->format.format == vcf || fp->format.format == text_format;
	return text ? vcf_line_whole(fp->line, rec) : bcf_record_whole(rec);
}

bool copy_record_whole(bcf1_t* dst, bcf1_t* src) { return bcf_copy(dst, src) && bcf_record_whole(dst); }

vcf_output::vcf_output(const std::string& name) : file(name), open_mode(vcf_output_mode(name)) {
	errno = 0;
	const int fd = file.open();
	const int error = errno;
	if (fd < 0) {
		if (error == ENOMEM) out_of_memory("to open [" + name + "]");
		vrb.error("Impossible to create output file [" + name + "]" + limit_reached(error));
	}
	// htslib writes to the descriptor of the file created here: the name the
	// bytes go to cannot change between the two.
	hFILE* h = hdopen(fd, "w");
	if (h) fp = hts_hopen(h, name.c_str(), open_mode.c_str());
	if (!fp) {
		const int cause = errno;
		if (h) hclose_abruptly(h);
		else ::close(fd);
		if (cause == ENOMEM) out_of_memory("to open [" + name + "]");
		vrb.error("Impossible to create output file [" + name + "]");
	}
}

vcf_output::~vcf_output() {
	// Closed only on the way to an error: what it holds is not written.
	if (fp) hts_close(fp);
	if (pool) hts_tpool_destroy(pool);
}

void vcf_output::compress_with(int threads, int blocks_ahead) {
	const std::string what = "to write [" + name() + "]";
	threads = threads_that_fit(threads, 1, what);
	if (threads <= 0) return;
	errno = 0;
	if (blocks_ahead <= 0) {
		threaded = fp->format.compression == bgzf;
		const thread_census census;
		if (hts_set_threads(fp, threads) < 0)
			vrb.error("Failed to start " + std::to_string(threads) + " htslib threads " + what +
					  (errno ? std::string(" (") + strerror(errno) + ")" : "") + ": try fewer with --thread");
		// The pool's workers and the output's own thread.
		if (threaded) census.expect(threads + 1, what);
		return;
	}
	if (threads < 2 || fp->format.compression != bgzf) return;
	threaded = true;
	pool = hts_tpool_init(threads);
	BGZF* bgzf_fp = hts_get_bgzfp(fp);
	if (!pool || !bgzf_fp) vrb.error("Failed to start the compression threads for [" + name() + "]");
	const thread_census census;
	if (bgzf_thread_pool(bgzf_fp, pool, blocks_ahead) < 0)
		vrb.error("Failed to start the compression threads for [" + name() + "]");
	census.expect(1, what);
}

void vcf_output::write_header(bcf_hdr_t* hdr, const std::string& message) {
	errno = 0;
	if (bcf_hdr_write(fp, hdr) < 0) call_failed(message, errno);
}

vcf_output::written vcf_output::write(bcf_hdr_t* hdr, bcf1_t* rec) {
	errno = 0;
	if (bcf_write(fp, hdr, rec) < 0) {
		write_error = errno;
		return written::failed;
	}
	return written_record_whole(fp, rec) ? written::whole : written::cut_short;
}

void vcf_output::close(const std::string& message) {
	errno = 0;
	const int status = hts_close(fp);
	const int error = errno;
	fp = nullptr;
	if (pool) hts_tpool_destroy(pool);
	pool = nullptr;
	if (status) call_failed(message, error);
	if (threaded && file.regular() && !bgzf_blocks_whole(file.path()))
		out_of_memory("to compress the blocks of [" + name() + "]");
}

bool vcf_output::build_index(int threads) {
	if (!file.regular()) {
		vrb.warning("The output [" + name() + "] is not a regular file: it is written without an index");
		return false;
	}
	threads = threads_that_fit(threads, 1, "to index [" + name() + "]");
	index.reset(new staged_file(name() + ".csi"));
	const std::string written_to = index->open_by_name();
	if (!written_to.empty() && bcf_index_build3(file.path().c_str(), written_to.c_str(), 14, threads) == 0) return true;
	// A cut index would pass for a finished one.
	index->discard();
	return false;
}

void vcf_output::finish() { file.finish(index.get()); }
