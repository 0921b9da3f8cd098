#include "genotype_reader.h"

#include <htslib/bgzf.h>
#include <htslib/tbx.h>

#include <algorithm>

// htslib's iterators hand their record reader no context: the checks of the
// calling thread are found by the file they read (target, panel).
thread_local genotype_reader::stream_check* genotype_reader::stream_check::followed[2] = {nullptr, nullptr};

genotype_reader::stream_check::stream_check(const std::vector<piece>& pieces, size_t own, int64_t region_start,
											int64_t region_end, bcf_sr_t* reader, int tid)
	: pieces(pieces), own(own), reader(reader), fp(hts_get_bgzfp(reader->file)), tid(tid),
	  idx(reader->tbx_idx ? reader->tbx_idx->idx : reader->bcf_idx), data(reader->tbx_idx),
	  readrec(reader->tbx_idx ? tbx_readrec : bcf_readrec), region_start(region_start), region_end(region_end) {
	// Where every piece's iterator and one iterator over the region start,
	// from the index the synced reader loaded.
	auto query = [this](int64_t start, int64_t end) { return hts_itr_query(idx, this->tid, start, end + 1, readrec); };
	for (size_t k = 0; k < pieces.size(); k++) {
		hts_itr_t* itr = query(startOf(k), endOf(k));
		starts.push_back(itr && !itr->finished && itr->n_off > 0 ? itr->off[0].u : nowhere);
		hts_itr_destroy(itr);
	}
	hts_itr_t* itr = query(region_start, region_end);
	if (itr && !itr->finished) whole.assign(itr->off, itr->off + itr->n_off);
	hts_itr_destroy(itr);

	// A stretch starts where the first of the iterators of its piece and of
	// the pieces after it starts (the first one where one iterator over the
	// region does), so that no stretch starts past the next; it ends past a
	// record of the region read where the next one starts, and past the end
	// of its piece.
	auto stretch_of = [this](size_t k) {
		uint64_t s = nowhere;
		for (size_t j = k; j < starts.size(); j++) s = std::min(s, starts[j]);
		if (k == 0 && !whole.empty()) s = std::min(s, whole.front().u);
		return s;
	};
	stretch = stretch_of(own);
	next_stretch = own + 1 < pieces.size() ? stretch_of(own + 1) : nowhere;
	// With no stretch after it, it ends past the region.
	stop_after = next_stretch == nowhere ? region_end : endOf(own);
	past_next = next_stretch == nowhere;
	next = stretch;
	for (stream_check*& slot : followed)
		if (!slot) {
			slot = this;
			break;
		}
}

genotype_reader::stream_check::~stream_check() {
	for (stream_check*& slot : followed)
		if (slot == this) slot = nullptr;
	if (raw) bgzf_close(raw);
	if (raw_record) bcf_destroy(raw_record);
	ks_free(&raw_line);
}

hts_itr_t* genotype_reader::stream_check::iterator() {
	hts_itr_t* itr = hts_itr_query(idx, tid, startOf(own), endOf(own) + 1, readrec);
	if (itr) itr->readrec = followedRecord;
	return itr;
}

int genotype_reader::stream_check::followedRecord(BGZF* fp, void* data, void* record, int* tid, hts_pos_t* beg,
												  hts_pos_t* end) {
	stream_check* check = followed[0] && followed[0]->fp == fp ? followed[0] : followed[1];
	return check->iteratorRecord(fp, data, record, tid, beg, end);
}

int genotype_reader::stream_check::iteratorRecord(BGZF* fp, void* data, void* record, int* tid, hts_pos_t* beg,
												  hts_pos_t* end) {
	const uint64_t at = (uint64_t)bgzf_tell(fp);
	// What the iterator skips (between its chunks, or before its first one
	// when the stretch starts earlier) is read aside.
	if (!doubt && at != next) {
		if (at < next) doubt = true;
		else readRaw(at);
	}
	const int ret = readrec(fp, data, record, tid, beg, end);
	if (doubt) return ret;
	// The end of the file is confirmed when the stretch is read on from there.
	if (ret < -1) doubt = true;
	else if (ret >= 0) see(at, (uint64_t)bgzf_tell(fp), *tid, *beg, *end, true);
	return ret;
}

void genotype_reader::stream_check::finish(uint64_t delivered) {
	// The iterator ends with its last chunk, maybe before the end of the stretch.
	if (!doubt && stretch != nowhere && !ended && !(past_stop && past_next)) readRaw(nowhere);
	// A stretch that ends before the next one starts (the file ended) leaves records unseen.
	if (stretch != nowhere && !past_next) doubt = true;
	// The synced reader delivers every record the iterator returns.
	if (own_records != delivered) doubt = true;
}

void genotype_reader::stream_check::readRaw(uint64_t until) {
	if (!raw) {
		raw = bgzf_open(reader->fname, "r");
		if (!raw) {
			doubt = true;
			return;
		}
		if (!data) raw_record = bcf_init();
	}
	if (bgzf_seek(raw, (int64_t)next, SEEK_SET) < 0) {
		doubt = true;
		return;
	}
	void* into = data ? static_cast<void*>(&raw_line) : static_cast<void*>(raw_record);
	while (!doubt && !ended && (until == nowhere ? !(past_stop && past_next) : next < until)) {
		const uint64_t at = (uint64_t)bgzf_tell(raw);
		int t;
		hts_pos_t beg, end;
		const int ret = readrec(raw, data, into, &t, &beg, &end);
		if (ret < -1 || (ret == -1 && until != nowhere)) doubt = true;
		else if (ret == -1) ended = true;
		else see(at, (uint64_t)bgzf_tell(raw), t, beg, end, false);
	}
	// Between two chunks, the records end where the next chunk starts.
	if (until != nowhere && (next != until || ended)) doubt = true;
}

// Whether a record starting at `at` lies in the chunks of one iterator over the region.
bool genotype_reader::stream_check::readByOneIterator(uint64_t at) const {
	auto after = std::upper_bound(whole.begin(), whole.end(), at,
								  [](uint64_t o, const hts_pair64_max_t& c) { return o < c.u; });
	return after != whole.begin() && at < (after - 1)->v;
}

// Positions are checked from the region's start on, where one reader checks
// them; a record of the region must lie where one iterator reads and where
// its piece's iterator starts.
void genotype_reader::stream_check::see(uint64_t at, uint64_t after, int record_tid, hts_pos_t pos, hts_pos_t end,
										bool by_iterator) {
	next = after;
	if (record_tid != tid) {
		// Every iterator stops at a record of another contig: one iterator
		// over the region stops there too, and none starts past it.
		ended = past_stop = past_next = true;
		if (!whole.empty() && at < whole.back().v && !readByOneIterator(at)) doubt = true;
		for (uint64_t s : starts)
			if (s != nowhere && s > at) doubt = true;
		return;
	}
	// Records before the region are skipped by one iterator wherever they lie.
	if (pos < region_start) return;
	if (pos < last_pos) doubt = true;
	last_pos = pos;
	if (next_stretch == nowhere || at >= next_stretch) past_next = true;
	if (pos > stop_after) past_stop = true;
	if (pos > region_end) return;
	if (!readByOneIterator(at)) doubt = true;
	auto in = std::upper_bound(pieces.begin(), pieces.end(), pos,
							   [](int64_t p, const piece& q) { return p < q.start; });
	const size_t k = in == pieces.begin() ? 0 : (size_t)(in - pieces.begin()) - 1;
	if (at < starts[k]) doubt = true;
	if (k == own) {
		// Its iterator returns the records of the piece it reads, but for one
		// that ends at the piece's start.
		if (!by_iterator || end <= startOf(own)) doubt = true;
		else own_records++;
	}
}
