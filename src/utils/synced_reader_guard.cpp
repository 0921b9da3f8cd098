#include "synced_reader_guard.h"

#include "memory_guard.h"
#include "synced_reader.h"
#include "verbose.h"

#include <htslib/bgzf.h>
#include <htslib/tbx.h>
#include <htslib/vcf.h>

#include <cerrno>
#include <cstring>

namespace {

// What reading the rest of a region met, filled by read_checked_record.
struct rest_scan {
	tbx_t* tbx;  // NULL for a BCF file
	int tid;
	hts_pos_t query_end;
	hts_pos_t last_beg = -1;  // last record read on tid
	bool damaged = false, foreign_contig = false, unsorted = false;
	hts_pos_t before = -1, after = -1;  // the two positions found out of order
	kstring_t peek_line = KS_INITIALIZE;
	bcf1_t* peek_record = nullptr;
};

int read_record(rest_scan* scan, BGZF* fp, void* r, int* tid, hts_pos_t* beg, hts_pos_t* end) {
	return scan->tbx ? tbx_readrec(fp, scan->tbx, r, tid, beg, end) : bcf_readrec(fp, NULL, r, tid, beg, end);
}

// The iterator's record reader, which stops at a read error, an unknown
// contig or the first record past the region as if the region had ended.
int read_checked_record(BGZF* fp, void* data, void* r, int* tid, hts_pos_t* beg, hts_pos_t* end) {
	rest_scan* scan = static_cast<rest_scan*>(data);
	int ret = read_record(scan, fp, r, tid, beg, end);
	if (ret < -1) scan->damaged = true;
	if (ret < 0 || *tid != scan->tid) {
		if (ret >= 0 && *tid < 0) scan->foreign_contig = true;
		return ret;
	}
	if (*beg < scan->last_beg) {
		scan->unsorted = true;
		scan->before = scan->last_beg;
		scan->after = *beg;
	}
	scan->last_beg = *beg;
	if (*beg >= scan->query_end) {
		// The iterator stops here: a record further on that goes back into the
		// region means this one is out of order, not the end of the region.
		int peek_tid;
		hts_pos_t peek_beg, peek_end;
		void* peek = scan->tbx ? static_cast<void*>(&scan->peek_line) : static_cast<void*>(scan->peek_record);
		if (read_record(scan, fp, peek, &peek_tid, &peek_beg, &peek_end) >= 0 && peek_tid == scan->tid &&
			peek_beg < *beg) {
			scan->unsorted = true;
			scan->before = *beg;
			scan->after = peek_beg;
		}
	}
	return ret;
}

std::string site(const std::string& contig, hts_pos_t pos) { return contig + ":" + std::to_string(pos + 1); }

// htslib fails a BGZF stream whose block it has no memory to decompress
// (its decompressor is allocated at the first block) as it fails a damaged
// one, with errno left at ENOMEM. A record claiming more than memory holds
// fails without the stream's error: that is damage.
bool stream_ran_out_of_memory(htsFile* fp, int error) {
	if (error != ENOMEM || !fp || fp->format.compression != bgzf) return false;
	const BGZF* stream = hts_get_bgzfp(fp);
	return stream && stream->errcode;
}

// The BGZF end-of-file marker of a file, read by a handle of its own without threads.
bool marker_found_alone(const std::string& name) {
	htsFile* fp = hts_open(name.c_str(), "r");
	if (!fp) return false;
	const BGZF* stream = hts_get_bgzfp(fp);
	const bool found = stream && bgzf_check_EOF(const_cast<BGZF*>(stream)) == 1;
	hts_close(fp);
	return found;
}

}  // namespace

synced_reader_guard::synced_reader_guard(bcf_srs_t* sr, const std::string& regions, error_handler on_error)
	: sr(sr), regions_text(regions), last(sr->nreaders), delivered(sr->nreaders, 0), region_last(sr->nreaders),
	  on_error(std::move(on_error)) {
	for (int i = 0; i < sr->nreaders; i++) {
		htsFile* file = sr->readers[i].file;
		if (file->format.compression != bgzf) continue;
		int eof = bgzf_check_EOF(hts_get_bgzfp(file));
		std::string name = reader_file_name(sr->readers[i].fname);
		// A file's own htslib thread answers for it, and says "no marker" once
		// it has stopped, which it does when memory runs out in it: a look
		// without threads tells that from a file cut short.
		if (eof == 0 && hts_get_bgzfp(file)->mt && marker_found_alone(name))
			out_of_memory("to read [" + name + "]");
		if (eof == 0) fail("File [" + name + "] has no BGZF end-of-file marker: it may be truncated", -1, false);
		if (eof < 0) fail("Failed to read [" + name + "]: cannot check its BGZF end-of-file marker", -1, false);
	}
}

void synced_reader_guard::fail(const std::string& message, int64_t region_start, bool rest) const {
	if (on_error) on_error(message, region_start, rest);
	vrb.error(message);
}

int synced_reader_guard::next_line() {
	if (finished) return 0;
	errno = 0;
	int n = bcf_sr_next_line(sr);
	// The call that meets a read error may still return the lines read ahead.
	if (sr->errnum == bcf_read_error && !read_error_checked) {
		read_error_checked = true;
		const int error = errno;
		for (int i = 0; i < sr->nreaders; i++)
			if (stream_ran_out_of_memory(sr->readers[i].file, error))
				out_of_memory("to read [" + reader_file_name(sr->readers[i].fname) + "]");
	}
	if (n == 0) {
		leave_region();
		finished = true;
		if (end_check) end_check();
		// An error number set by the synced reader is for the caller to report.
		if (!sr->errnum && rest_checked) check_rest_of_regions();
		return 0;
	}
	const bcf_sr_regions_t* reg = sr->regions;
	if (reg && (reg->iseq != region_seq || reg->start != region_start || reg->end != region_end)) {
		leave_region();
		region_seq = reg->iseq;
		region_start = reg->start;
		region_end = reg->end;
		region_contig = reg->iseq >= 0 ? reg->seq_names[reg->iseq] : "";
	}
	for (int i = 0; i < sr->nreaders; i++) {
		if (!bcf_sr_has_line(sr, i)) continue;
		const bcf1_t* rec = bcf_sr_get_line(sr, i);
		delivered[i]++;
		if (rec->rid == last[i].rid && rec->pos < last[i].pos) {
			std::string contig = bcf_hdr_id2name(bcf_sr_get_header(sr, i), rec->rid);
			fail("Records of [" + reader_file_name(sr->readers[i].fname) + "] are out of order: position " +
					 std::to_string(rec->pos + 1) + " comes after position " + std::to_string(last[i].pos + 1) + " on [" +
					 contig + "]",
				 region_start, false);
		}
		last[i].rid = rec->rid;
		last[i].pos = rec->pos;
	}
	return n;
}

std::string synced_reader_guard::region_key(const std::string& contig, int64_t start, int64_t end) const {
	// Regions taken from the indexes are whole contigs, one per contig.
	if (!sr->explicit_regs) return contig;
	return contig + ":" + std::to_string(start) + "-" + std::to_string(end);
}

void synced_reader_guard::leave_region() {
	if (region_seq < 0) return;
	std::string key = region_key(region_contig, region_start, region_end);
	for (int i = 0; i < sr->nreaders; i++) {
		if (last[i].pos >= 0) region_last[i][key] = last[i].pos;
		last[i] = position();
	}
	region_seq = -1;
}

void synced_reader_guard::check_rest_of_regions() {
	if (!sr->regions || sr->streaming) return;
	auto check = [this](int i, const std::string& contig, int64_t start, int64_t end) {
		auto found = region_last[i].find(region_key(contig, start, end));
		check_rest(i, contig, start, found == region_last[i].end() ? start : found->second, end);
	};
	if (sr->explicit_regs) {
		// The same text parsed again gives the list the synced reader walked.
		bcf_sr_regions_t* list = bcf_sr_regions_init(regions_text.c_str(), 0, 0, 1, -2);
		if (!list) return;
		while (bcf_sr_regions_next(list) == 0)
			for (int i = 0; i < sr->nreaders; i++) check(i, list->seq_names[list->iseq], list->start, list->end);
		bcf_sr_regions_destroy(list);
		return;
	}
	for (int i = 0; i < sr->nreaders; i++) {
		for (const std::string& contig : indexed_contigs(&sr->readers[i])) check(i, contig, 0, HTS_POS_MAX - 1);
	}
}

void synced_reader_guard::check_rest(int reader_index, const std::string& contig, int64_t start, int64_t from,
									 int64_t end) {
	bcf_sr_t* reader = &sr->readers[reader_index];
	hts_idx_t* idx = reader->tbx_idx ? reader->tbx_idx->idx : reader->bcf_idx;
	if (!idx) return;
	int tid = reader->tbx_idx ? tbx_name2id(reader->tbx_idx, contig.c_str())
							  : bcf_hdr_name2id(reader->header, contig.c_str());
	if (tid < 0) return;
	std::string name = reader_file_name(reader->fname);
	rest_scan scan;
	scan.tbx = reader->tbx_idx;
	scan.tid = tid;
	scan.query_end = end >= HTS_POS_MAX - 1 ? HTS_POS_MAX : end + 1;
	// A handle of its own: the synced reader's may still be mid-block.
	errno = 0;
	htsFile* fp = hts_open(name.c_str(), "r");
	if (!fp) fail("Failed to open file: " + name + failure_reason(errno), start, true);
	hts_itr_t* itr = hts_itr_query(idx, tid, from, scan.query_end, read_checked_record);
	kstring_t line = KS_INITIALIZE;
	bcf1_t* record = scan.tbx ? nullptr : bcf_init();
	if (!scan.tbx) scan.peek_record = bcf_init();
	int ret = -1;
	errno = 0;
	if (itr) {
		void* into = scan.tbx ? static_cast<void*>(&line) : static_cast<void*>(record);
		while ((ret = hts_itr_next(hts_get_bgzfp(fp), itr, into, &scan)) >= 0) {}
		hts_itr_destroy(itr);
	}
	if ((scan.damaged || ret < -1) && stream_ran_out_of_memory(fp, errno)) out_of_memory("to read [" + name + "]");
	ks_free(&line);
	ks_free(&scan.peek_line);
	if (record) bcf_destroy(record);
	if (scan.peek_record) bcf_destroy(scan.peek_record);
	hts_close(fp);
	std::string which = scan.last_beg >= 0 ? "the record after [" + site(contig, scan.last_beg) + "]"
											: "the first record read from [" + site(contig, from) + "]";
	if (scan.unsorted)
		fail("Records of [" + name + "] are out of order: position " + std::to_string(scan.after + 1) +
				 " comes after position " + std::to_string(scan.before + 1) + " on [" + contig + "]",
			 start, true);
	if (scan.damaged || ret < -1)
		fail("Failed to read [" + name + "]: " + which + " is damaged or does not parse", start, true);
	if (scan.foreign_contig)
		fail("Failed to read [" + name + "]: " + which + " names a contig that the index does not list", start, true);
}

