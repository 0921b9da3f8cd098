#include "hts_utils.h"

#include "genomic_region.h"
#include "file_identity.h"
#include "memory_guard.h"
#include "output_registry.h"
#include "string_utils.h"
#include "verbose.h"

#include <htslib/bgzf.h>
#include <htslib/hts_log.h>
#include <htslib/tbx.h>
#include <htslib/vcf.h>

#include <pthread.h>
#include <sys/stat.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

static bool ends_with(const std::string& s, const std::string& suffix) {
	return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::string vcf_output_mode(const std::string& filename) {
	if (filename.size() > 6 && ends_with(filename, "vcf.gz")) return "wz";
	if (filename.size() > 3 && ends_with(filename, "bcf")) return "wb";
	return "w";
}

namespace {

// A reader's file name without the index that a run may have built for it.
std::string file_name(const char* fname) {
	std::string name = fname;
	return name.substr(0, name.find(HTS_IDX_DELIM));
}

// Indexes built for inputs that came without one. They stay out of the
// inputs' folders, which belong to the user and may be read-only, and are
// removed when the run ends, whether it succeeds or fails.
class built_indexes {
public:
	// The htslib name that opens filename with its built index, or empty.
	std::string opening_name(const std::string& filename) const {
		auto found = index_of.find(filename);
		return found == index_of.end() ? std::string() : filename + HTS_IDX_DELIM + found->second;
	}
	// Where the index of filename is built.
	std::string place_for(const std::string& filename) {
		if (folder.empty()) {
			const char* tmp = getenv("TMPDIR");
			std::string base = (tmp && *tmp) ? tmp : "/tmp";
			std::string pattern = base + "/vestrix_index_XXXXXX";
			if (!mkdtemp(&pattern[0]))
				vrb.error("Impossible to create a temporary folder in [" + base + "] for the index of [" + filename +
						  "]: " + strerror(errno));
			folder = pattern;
			register_temporary(folder, true);
		}
		const std::string index = folder + "/" + std::to_string(index_of.size()) + ".csi";
		register_temporary(index, false);
		return index_of[filename] = index;
	}

private:
	std::string folder;
	std::map<std::string, std::string> index_of;
};

built_indexes& run_indexes() {
	static built_indexes indexes;
	return indexes;
}

// The reason of the last failed system call, for messages.
std::string reason(int error) {
	if (error == EMFILE) return std::string(" (") + strerror(error) + ": raise the limit, ulimit -n)";
	return error ? std::string(" (") + strerror(error) + ")" : std::string();
}

}  // namespace

int threads_that_fit(int wanted, int files, const std::string& what) {
	if (wanted <= 0) return wanted;
	struct rlimit limit;
	if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return wanted;
	long pages = 0;
	if (FILE* statm = fopen("/proc/self/statm", "r")) {
		if (fscanf(statm, "%ld", &pages) != 1) pages = 0;
		fclose(statm);
	}
	size_t stack = 8 << 20;
	pthread_attr_t attr;
	if (pthread_getattr_default_np(&attr) == 0) {
		pthread_attr_getstacksize(&attr, &stack);
		pthread_attr_destroy(&attr);
	}
	// htslib's workers, short of memory, lose their results and leave the
	// reader waiting for ever: threads start only with room for their stack,
	// their blocks and the rest of the run. A pool also gives each of its
	// files a thread of its own.
	const long long per_thread = (long long)stack + (4LL << 20), reserve = 32LL << 20;
	const long long left = (long long)limit.rlim_cur - (long long)pages * sysconf(_SC_PAGESIZE) - reserve;
	const long long fit = left > 0 ? std::max(0LL, left / per_thread - files) : 0;
	if (fit >= wanted) return wanted;
	vrb.warning("The address-space limit (ulimit -v) leaves room for " + std::to_string(fit) + " of the " +
				std::to_string(wanted) + " htslib threads asked " + what + ": going on with " +
				(fit ? std::to_string(fit) : std::string("none")));
	return (int)fit;
}

void add_reader_building_index(bcf_srs_t* sr, const std::string& filename, int threads) {
	std::string built = run_indexes().opening_name(filename);
	if (!built.empty()) {
		if (!add_reader(sr, built))
			vrb.error("Problem opening/creating index file for [" + filename + "]");
		return;
	}
	// A missing index is expected here: htslib's own complaint would pass for an error.
	int level = hts_get_log_level();
	hts_set_log_level(HTS_LOG_OFF);
	errno = 0;
	int added = add_reader(sr, filename);
	int error = errno;
	hts_set_log_level((enum htsLogLevel)level);
	if (added) return;
	if (sr->errnum != idx_load_failed) vrb.error("Failed to open file: " + excerpt(filename) + reason(error));
	bcf_sr_remove_reader(sr, sr->nreaders - 1);
	std::string index = run_indexes().place_for(filename);
	threads = threads_that_fit(threads, 1, "to index [" + filename + "]");
	errno = 0;
	int ret = bcf_index_build3(filename.c_str(), index.c_str(), 14, threads);
	error = errno;
	if (ret != 0) {
		if (ret == -2) vrb.error("index: failed to open " + filename + reason(error));
		else if (ret == -3) vrb.error("index: " + filename + " is in a format that cannot be usefully indexed");
		else vrb.error("index: failed to create index for + " + filename + reason(error));
	}
	built = run_indexes().opening_name(filename);
	if (!add_reader(sr, built)) vrb.error("Problem opening/creating index file for [" + filename + "]");
	vrb.bullet("Index file for [" + filename + "] has been successfully created.\n");
}

int add_reader(bcf_srs_t* sr, const std::string& name) {
	errno = 0;
	const int added = bcf_sr_add_reader(sr, name.c_str());
	if (!added && errno == ENOMEM) out_of_memory("to open [" + file_name(name.c_str()) + "]");
	return added;
}

htsFile* open_output(const std::string& filename, const std::string& mode) {
	struct stat st;
	const bool existed = lstat(filename.c_str(), &st) == 0 && stat(filename.c_str(), &st) == 0;
	errno = 0;
	htsFile* fp = hts_open(filename.c_str(), mode.c_str());
	const int error = errno;
	if (fp || !existed) register_output(filename);
	if (!fp && error == ENOMEM) out_of_memory("to open [" + filename + "]");
	return fp;
}

namespace {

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

}  // namespace

bool written_record_whole(const htsFile* fp, const bcf1_t* rec) {
	const bool text = fp->format.format == vcf || fp->format.format == text_format;
	return text ? vcf_line_whole(fp->line, rec) : bcf_record_whole(rec);
}

void start_reader_threads(bcf_srs_t* sr, int threads, int n_files, const std::string& files) {
	threads = threads_that_fit(threads, n_files, "to read " + files);
	if (threads <= 0) return;
	errno = 0;
	if (bcf_sr_set_threads(sr, threads) < 0)
		vrb.error("Failed to start " + std::to_string(threads) + " htslib threads to read " + files + reason(errno) +
				  ": try fewer with --thread");
}

void start_writer_threads(htsFile* fp, int threads, const std::string& filename) {
	threads = threads_that_fit(threads, 1, "to write [" + filename + "]");
	if (threads <= 0) return;
	errno = 0;
	if (hts_set_threads(fp, threads) < 0)
		vrb.error("Failed to start " + std::to_string(threads) + " htslib threads to write [" + filename + "]" +
				  reason(errno) + ": try fewer with --thread");
}

bool output_can_be_indexed(const std::string& filename) {
	if (!is_special_file(filename)) return true;
	vrb.warning("The output [" + filename + "] is not a regular file: it is written without an index");
	return false;
}

bool build_output_index(const std::string& filename, int threads) {
	threads = threads_that_fit(threads, 1, "to index [" + filename + "]");
	// A cut index would pass for a finished one.
	const std::string index = filename + ".csi";
	expect_output(index);
	if (bcf_index_build3(filename.c_str(), NULL, 14, threads) == 0) {
		register_output(index);
		return true;
	}
	discard_output(index);
	return false;
}

std::vector<std::string> indexed_contigs(const bcf_sr_t* reader) {
	int n = 0;
	const char** names = reader->tbx_idx ? tbx_seqnames(reader->tbx_idx, &n)
										 : bcf_index_seqnames(reader->bcf_idx, reader->header, &n);
	std::vector<std::string> contigs(names, names + n);
	free(names);
	return contigs;
}

bool header_line_value(const bcf_hdr_t* hdr, const std::string& key, std::string& value) {
	bcf_hrec_t* rec = bcf_hdr_get_hrec(hdr, BCF_HL_GEN, key.c_str(), NULL, NULL);
	if (!rec || !rec->value) return false;
	value = rec->value;
	return true;
}

namespace {

bool numeric_storage(int type) {
	return type == BCF_BT_INT8 || type == BCF_BT_INT16 || type == BCF_BT_INT32 || type == BCF_BT_FLOAT;
}

bool format_storage_usable(const bcf_hdr_t* hdr, bcf1_t* line, const char* tag) {
	const bcf_fmt_t* fmt = bcf_get_fmt(hdr, line, tag);
	return !fmt || !fmt->p || numeric_storage(fmt->type);
}

bool info_storage_usable(const bcf_hdr_t* hdr, bcf1_t* line, const char* tag) {
	const bcf_info_t* info = bcf_get_info(hdr, line, tag);
	return !info || !info->vptr || numeric_storage(info->type);
}

// htslib's -4: the buffer for the values could not be allocated.
int values_read(int n, const char* kind, const char* tag) {
	if (n == -4) out_of_memory(std::string("to read ") + kind + "/" + tag);
	return n;
}

}  // namespace

int get_format_int32(const bcf_hdr_t* hdr, bcf1_t* line, const char* tag, int32_t** dst, int* ndst) {
	if (!format_storage_usable(hdr, line, tag)) return -2;
	return values_read(bcf_get_format_values(hdr, line, tag, (void**)dst, ndst, BCF_HT_INT), "FORMAT", tag);
}

int get_format_float(const bcf_hdr_t* hdr, bcf1_t* line, const char* tag, float** dst, int* ndst) {
	if (!format_storage_usable(hdr, line, tag)) return -2;
	return values_read(bcf_get_format_values(hdr, line, tag, (void**)dst, ndst, BCF_HT_REAL), "FORMAT", tag);
}

int get_info_int32(const bcf_hdr_t* hdr, bcf1_t* line, const char* tag, int32_t** dst, int* ndst) {
	if (!info_storage_usable(hdr, line, tag)) return -2;
	return values_read(bcf_get_info_values(hdr, line, tag, (void**)dst, ndst, BCF_HT_INT), "INFO", tag);
}

int get_info_float(const bcf_hdr_t* hdr, bcf1_t* line, const char* tag, float** dst, int* ndst) {
	if (!info_storage_usable(hdr, line, tag)) return -2;
	return values_read(bcf_get_info_values(hdr, line, tag, (void**)dst, ndst, BCF_HT_REAL), "INFO", tag);
}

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

}  // namespace

synced_reader_guard::synced_reader_guard(bcf_srs_t* sr, const std::string& regions, error_handler on_error)
	: sr(sr), regions_text(regions), last(sr->nreaders), delivered(sr->nreaders, 0), region_last(sr->nreaders),
	  on_error(std::move(on_error)) {
	for (int i = 0; i < sr->nreaders; i++) {
		htsFile* file = sr->readers[i].file;
		if (file->format.compression != bgzf) continue;
		int eof = bgzf_check_EOF(hts_get_bgzfp(file));
		std::string name = file_name(sr->readers[i].fname);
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
	int n = bcf_sr_next_line(sr);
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
			fail("Records of [" + file_name(sr->readers[i].fname) + "] are out of order: position " +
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
	std::string name = file_name(reader->fname);
	rest_scan scan;
	scan.tbx = reader->tbx_idx;
	scan.tid = tid;
	scan.query_end = end >= HTS_POS_MAX - 1 ? HTS_POS_MAX : end + 1;
	// A handle of its own: the synced reader's may still be mid-block.
	errno = 0;
	htsFile* fp = hts_open(name.c_str(), "r");
	if (!fp) fail("Failed to open file: " + name + reason(errno), start, true);
	hts_itr_t* itr = hts_itr_query(idx, tid, from, scan.query_end, read_checked_record);
	kstring_t line = KS_INITIALIZE;
	bcf1_t* record = scan.tbx ? nullptr : bcf_init();
	if (!scan.tbx) scan.peek_record = bcf_init();
	int ret = -1;
	if (itr) {
		void* into = scan.tbx ? static_cast<void*>(&line) : static_cast<void*>(record);
		while ((ret = hts_itr_next(hts_get_bgzfp(fp), itr, into, &scan)) >= 0) {}
		hts_itr_destroy(itr);
	}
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

std::string set_region_option(bcf_srs_t* sr, const std::string& region, const std::string& input) {
	// htslib takes commas for separators of its list: it gets the region without thousands separators.
	std::vector<genomic_region> parsed;
	std::string why;
	if (!read_region_list(region, largest_indexed_position, parsed, why)) {
		bcf_sr_destroy(sr);
		vrb.error("Impossible to jump to region [" + region + "] in [" + input + "]: " + why + " (--region)");
	}
	const std::string regions = region_list_text(parsed);
	if (bcf_sr_set_regions(sr, regions.c_str(), 0) == -1 || sr->regions->nseqs == 0) {
		bcf_sr_destroy(sr);
		vrb.error("Impossible to jump to region [" + region + "] in [" + input + "]");
	}
	return regions;
}
