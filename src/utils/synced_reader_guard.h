#ifndef VESTRIX_SYNCED_READER_GUARD_H
#define VESTRIX_SYNCED_READER_GUARD_H

#include <htslib/synced_bcf_reader.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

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
	bool read_error_checked = false;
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
