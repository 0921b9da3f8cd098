#ifndef VESTRIX_HTS_UTILS_H
#define VESTRIX_HTS_UTILS_H

#include <htslib/synced_bcf_reader.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

// htslib open mode from an output name: "wz" for *vcf.gz (longer than 6),
// "wb" for *bcf (longer than 3), "w" otherwise.
std::string vcf_output_mode(const std::string& filename);

// Adds a file to a synced reader; when only its index is missing or broken,
// builds a CSI index (min shift 14) in a temporary folder of the run, removed
// when the run ends, and adds the file with it. Every failure is fatal
// with the messages the ligation, sampling and concordance programs share.
void add_reader_building_index(bcf_srs_t* sr, const std::string& filename, int threads);

// Restricts a synced reader to the regions of a --region text (one region or
// a list, thousands separators allowed); fatal, naming the region and the
// input, when the text names no region htslib can jump to. The reader is
// released before a fatal error. Gives the text htslib got.
std::string set_region_option(bcf_srs_t* sr, const std::string& region, const std::string& input);

// How many of the wanted htslib threads fit in the address-space limit of the
// process (ulimit -v), beside the thread that htslib gives each of the pool's
// files and the run's own needs; a warning says what gets fewer. All of them
// without a limit.
int threads_that_fit(int wanted, int files, const std::string& what);

// bcf_sr_add_reader, the run ending with an ERROR when it failed for want of
// memory: htslib's failure says no more than that the file did not open.
int add_reader(bcf_srs_t* sr, const std::string& name);

// hts_open of an output, registered as soon as it is open: a run that fails
// leaves no file under its name, not even one the opening made before it
// failed. NULL when it cannot be opened; out of memory is fatal.
htsFile* open_output(const std::string& filename, const std::string& mode);

// After bcf_write returned success: whether the record as written holds
// every field it declares. htslib encodes a changed record without checking
// its allocations, so a record cut short for want of memory is written as
// if whole; its callers end the run out of memory.
bool written_record_whole(const htsFile* fp, const bcf1_t* rec);

// htslib worker threads for a synced reader of n_files files (files: what it
// reads, for the messages) or a file being written; none for 0 or fewer.
// Fatal when htslib cannot start them: a reader or writer without its pool
// fails later, or hangs.
void start_reader_threads(bcf_srs_t* sr, int threads, int n_files, const std::string& files);
void start_writer_threads(htsFile* fp, int threads, const std::string& filename);

// False, with a warning, for an output that is not a regular file (a FIFO,
// /dev/null): building an index reads the output again, which would wait
// for ever on a FIFO.
bool output_can_be_indexed(const std::string& filename);

// Builds a CSI index (min shift 14) for a written output; true on success.
// An index that could not be written is removed.
bool build_output_index(const std::string& filename, int threads);

// The contigs that hold records of an opened reader, as its index lists them.
std::vector<std::string> indexed_contigs(const bcf_sr_t* reader);

// The value of the header line "##KEY=value", or false when absent.
bool header_line_value(const bcf_hdr_t* hdr, const std::string& key, std::string& value);

// bcf_get_format_values and bcf_get_info_values end the whole process on a
// field stored without a numeric type (a FORMAT key that every sample column
// leaves out, a damaged BCF record). These return -2, htslib's own "wrong
// type" result, for such a field and otherwise what htslib returns.
int get_format_int32(const bcf_hdr_t* hdr, bcf1_t* line, const char* tag, int32_t** dst, int* ndst);
int get_format_float(const bcf_hdr_t* hdr, bcf1_t* line, const char* tag, float** dst, int* ndst);
inline int get_genotypes(const bcf_hdr_t* hdr, bcf1_t* line, int32_t** dst, int* ndst) {
	return get_format_int32(hdr, line, "GT", dst, ndst);
}
int get_info_int32(const bcf_hdr_t* hdr, bcf1_t* line, const char* tag, int32_t** dst, int* ndst);
int get_info_float(const bcf_hdr_t* hdr, bcf1_t* line, const char* tag, float** dst, int* ndst);

// Steps a synced reader whose readers are all added and stops the run on the
// damage that the synced reader of htslib passes off as the normal end of a
// file or region: a BGZF file without its end-of-file marker (it only keeps
// the flag of the last reader added), a line that does not parse or a read
// error behind an index (the region just ends, without an error number), a
// record naming a contig the index does not know, and records out of order.
// Order is checked on every delivered record; the rest of each region is
// read again from each reader's last record once the reader reports its end.
class synced_reader_guard {
public:
	// Takes a fatal error instead of vrb.error and must not return. Told the
	// start of the region the error belongs to (-1 for none) and whether it
	// was found once every record was read, by the checks of the rest of the
	// regions.
	using error_handler = std::function<void(const std::string& message, int64_t region_start, bool rest)>;
	// regions: the text given to bcf_sr_set_regions, empty when the reader
	// walks the contigs of the indexes.
	synced_reader_guard(bcf_srs_t* sr, const std::string& regions, error_handler on_error = nullptr);
	// Runs check once the synced reader reports its end, before the rest of
	// the regions is read again.
	void at_end(std::function<void()> check) { end_check = std::move(check); }
	// The rest of the regions is not read again: a caller that sees every
	// record read by the iterators, and more, checks it.
	void skip_rest() { rest_checked = false; }
	// bcf_sr_next_line; fatal on damage instead of returning a short read.
	int next_line();
	// Records the reader numbered `reader` delivered so far.
	uint64_t records(int reader) const { return delivered[reader]; }

private:
	struct position {
		int rid = -1;
		int64_t pos = -1;
	};
	bcf_srs_t* sr;
	std::string regions_text;
	bool finished = false;
	// The region being walked, as the synced reader's region list holds it.
	int region_seq = -1;
	int64_t region_start = -1, region_end = -1;
	std::string region_contig;
	std::vector<position> last;  // per reader, in the region being walked
	std::vector<uint64_t> delivered;
	// Per reader: region key -> last position read in it.
	std::vector<std::map<std::string, int64_t>> region_last;
	error_handler on_error;
	std::function<void()> end_check;
	bool rest_checked = true;

	[[noreturn]] void fail(const std::string& message, int64_t region_start, bool rest) const;
	std::string region_key(const std::string& contig, int64_t start, int64_t end) const;
	void leave_region();
	void check_rest_of_regions();
	void check_rest(int reader, const std::string& contig, int64_t start, int64_t from, int64_t end);
};

#endif
