#include "genotype_reader.h"

#include "synced_reader_guard.h"
#include "thread_budget.h"
#include "thread_team.h"
#include "verbose.h"

#include <htslib/bgzf.h>
#include <htslib/tbx.h>

#include <algorithm>
#include <limits>
#include <memory>

// Fewest target records of a piece: below, a thread of its own costs more
// than it saves.
static const uint64_t records_per_piece = 512;

void genotype_reader::makePieces(const std::string& target_file, int threads) {
	bcf_srs_t* sr = openReader({target_file}, region);
	sr->max_unpack = BCF_UN_STR;
	std::vector<int64_t> positions;
	synced_reader_guard guard(sr, region);
	while (guard.next_line()) positions.push_back(bcf_sr_get_line(sr, 0)->pos);
	if (sr->errnum)
		vrb.error("Failed to read the input files in region [" + region + "]: " + bcf_sr_strerror(sr->errnum));
	bcf_sr_destroy(sr);

	// The region as the synced reader takes it; cut only when it is one
	// stretch of one contig whose name reads back unchanged.
	pieces.clear();
	bcf_sr_regions_t* list = bcf_sr_regions_init(region.c_str(), 0, 0, 1, -2);
	int64_t start = 0, end = 0;
	int stretches = 0;
	if (list) {
		while (bcf_sr_regions_next(list) == 0) {
			contig = list->seq_names[list->iseq];
			start = list->start;
			end = list->end;
			stretches++;
		}
		bcf_sr_regions_destroy(list);
	}
	const size_t n = std::min<size_t>(threads > 1 ? (size_t)threads : 1,
									   std::max<size_t>(1, positions.size() / records_per_piece));
	one_stretch = stretches == 1;
	region_start = start;
	region_end = end;
	if (stretches != 1 || contig.find_first_of(":,{}") != std::string::npos || n == 1) {
		pieces.push_back(piece());
		pieces.back().start = -1;  // the region as given
		pieces.back().end = std::numeric_limits<int64_t>::max();
	} else {
		std::vector<int64_t> starts = {start};
		for (size_t k = 1; k < n; k++) {
			const int64_t s = positions[k * positions.size() / n];
			if (s > starts.back() && s <= end) starts.push_back(s);
		}
		for (size_t k = 0; k < starts.size(); k++) {
			pieces.push_back(piece());
			pieces.back().start = starts[k];
			pieces.back().end = k + 1 < starts.size() ? starts[k + 1] - 1 : end;
		}
	}
	// Records of the target per piece: no piece holds more kept sites.
	size_t k = 0;
	for (piece& p : pieces) p.capacity = p.first = p.sites = p.in_target = 0;
	for (int64_t pos : positions) {
		while (k + 1 < pieces.size() && pos > pieces[k].end) k++;
		pieces[k].capacity++;
	}
}

std::string genotype_reader::piecesText(size_t first, size_t last) const {
	if (pieces[first].start < 0) return region;
	std::string text;
	for (size_t k = first; k < last; k++)
		text += (k > first ? "," : "") + contig + ":" + std::to_string(pieces[k].start + 1) + "-" +
				std::to_string(pieces[k].end + 1);
	return text;
}

void genotype_reader::markPieces(const piece_reader& w, size_t read_to, size_t checked_to) {
	std::lock_guard<std::mutex> lock(order_mutex);
	for (size_t k = w.first; k < read_to; k++) piece_read[k] = 1;
	for (size_t k = w.first; k < checked_to; k++) piece_checked[k] = 1;
	order_changed.notify_all();
}

// Blocks decompressed ahead by htslib's threads: with its default queue (two
// per thread) the threads mostly wait on each other, a block of genotypes
// inflating in tens of microseconds.
static const int decompressed_blocks_ahead = 256;

// As bcf_sr_next_line opens a region (htslib's _readers_next_region and
// _reader_seek). htslib's thread reading a file ahead stops at a damaged
// block, and a command sent to it later (the end-of-file check, a seek)
// waits forever: its threads start once the guard has checked the ends of
// the files and the iterator stands at its first record, and only where the
// iterator will not seek again (one region, adjacent chunks).
void genotype_reader::openFirstRegion(piece_reader& w, bcf_srs_t* sr, bool follow, int threads) {
	bcf_sr_regions_t* regions = sr->regions;
	const int prev_seq = regions->iseq;
	const hts_pos_t prev_end = regions->end;
	if (bcf_sr_regions_next(regions) < 0) return;
	regions->prev_end = prev_seq == regions->iseq ? prev_end : -1;
	const char* seq = regions->seq_names[regions->iseq];
	for (int i = 0; i < sr->nreaders && i < 2; i++) {
		bcf_sr_t* reader = &sr->readers[i];
		reader->nbuffer = 0;
		const int tid = reader->tbx_idx ? tbx_name2id(reader->tbx_idx, seq) : bcf_hdr_name2id(reader->header, seq);
		if (tid < 0) continue;
		// Left without iterator when the index lists nothing on the contig,
		// where htslib's own seek stops the run (as when the first site is read).
		if (follow) {
			w.checks[i].reset(new stream_check(pieces, w.first, region_start, region_end, reader, tid));
			reader->itr = w.checks[i]->iterator();
		} else
			reader->itr = reader->tbx_idx ? tbx_itr_queryi(reader->tbx_idx, tid, regions->start, regions->end + 1)
										  : bcf_itr_queryi(reader->bcf_idx, tid, regions->start, regions->end + 1);
		hts_itr_t* itr = reader->itr;
		if (threads < 2 || !one_stretch || !itr || itr->finished || itr->n_off == 0) continue;
		bool adjacent = true;
		for (int c = 1; c < itr->n_off; c++) adjacent = adjacent && itr->off[c - 1].v == itr->off[c].u;
		if (!adjacent) continue;
		if (!sr->p) {
			// htslib does not check the start of each file's own thread: one
			// refused for want of memory leaves the reading waiting for ever.
			threads = threads_that_fit(threads, std::min(sr->nreaders, 2), "to read the input files");
			if (threads < 1) continue;
			if (bcf_sr_set_threads(sr, threads) < 0) vrb.error("Failed to start the decompression threads");
			sr->p->qsize = decompressed_blocks_ahead;
		}
		// The seek hts_itr_next makes before its first record.
		if (bgzf_seek(hts_get_bgzfp(reader->file), (int64_t)itr->off[0].u, SEEK_SET) < 0) continue;
		itr->i = 0;
		itr->curr_off = itr->off[0].u;
		const thread_census census;
		if (hts_set_thread_pool(reader->file, sr->p) < 0) vrb.error("Failed to start the decompression threads");
		census.expect(1, "to read [" + std::string(reader->fname) + "]");
		w.threaded = true;
	}
}

void genotype_reader::abandon() {
	{
		std::lock_guard<std::mutex> lock(order_mutex);
		doubted = true;
	}
	order_changed.notify_all();
	throw abandoned_read();
}

void genotype_reader::failInOrder(const piece_reader& w, size_t piece, bool rest, const std::string& message) {
	// With htslib's threads, a damaged file may fail elsewhere than where one
	// thread meets it: read again without.
	if (w.doubtful() || w.threaded) abandon();
	{
		// The pieces of this thread before the error were read (and, for an
		// error of the checks after the last record, checked) without one.
		markPieces(w, rest ? w.last : piece, rest ? piece : w.first);
		std::unique_lock<std::mutex> lock(order_mutex);
		order_changed.wait(lock, [&] {
			if (doubted) return true;
			const size_t read_to = rest ? pieces.size() : piece;
			for (size_t k = 0; k < read_to; k++)
				if (!piece_read[k]) return false;
			if (rest)
				for (size_t k = 0; k < piece; k++)
					if (!piece_checked[k]) return false;
			return true;
		});
		if (doubted) throw abandoned_read();
	}
	vrb.error(message);
}

void genotype_reader::fail(const piece_reader& w, const std::string& message) {
	failInOrder(w, w.current, false, message);
}

void genotype_reader::readPieces(size_t first, size_t last, bool fill, bool show_progress, int threads) {
	piece_reader w(first, last);
	const std::string text = piecesText(first, last);
	std::unique_ptr<bcf_srs_t, void (*)(bcf_srs_t*)> reader(openReader(files, text), bcf_sr_destroy);
	bcf_srs_t* sr = reader.get();
	sr->max_unpack = fill ? BCF_UN_FMT : BCF_UN_STR;
	w.target_hdr = bcf_sr_get_header(sr, 0);
	w.panel_hdr = bcf_sr_get_header(sr, 1);
	auto on_error = [this, &w](const std::string& message, int64_t start, bool rest) {
		size_t k = w.current;
		for (size_t j = w.first; j < w.last; j++)
			if (pieces[j].start == start) k = j;
		failInOrder(w, k, rest, message);
	};
	synced_reader_guard guard(sr, text, on_error);
	// Pieces read side by side, one per thread, follow the records of their
	// files; so does one piece over one stretch read with htslib's threads,
	// which may skip blocks of a damaged file.
	const bool follow = last == first + 1 && (pieces.size() > 1 || (threads > 1 && one_stretch));
	if (follow || threads > 1) openFirstRegion(w, sr, follow, threads);
	uint64_t delivered[2] = {0, 0};
	if (follow) {
		guard.at_end([&] {
			for (int i = 0; i < 2; i++)
				if (w.checks[i]) w.checks[i]->finish(delivered[i]);
			if (w.doubtful()) abandon();
		});
		// The checks see more than the rest of a piece; one reader reads the
		// rest again at the end of the region only.
		if (last < pieces.size()) guard.skip_rest();
	}
	const float step = (float)(1.0 / (double)capacity);
	while (guard.next_line()) {
		if (follow) {
			if (w.doubtful() || doubted.load(std::memory_order_relaxed)) abandon();
			for (int i = 0; i < 2; i++) delivered[i] += bcf_sr_has_line(sr, i) ? 1 : 0;
		}
		const int64_t pos = bcf_sr_get_line(sr, bcf_sr_has_line(sr, 0) ? 0 : 1)->pos;
		if (pos > pieces[w.current].end) {
			while (w.current + 1 < w.last && pos > pieces[w.current].end) w.current++;
			markPieces(w, w.current, w.first);
		}
		if (!keptLine(sr)) continue;
		piece& p = pieces[w.current];
		if (!fill) {
			p.sites++;
			if (bcf_sr_has_line(sr, 0)) p.in_target++;
			continue;
		}
		// Both passes read the same files with the same test; never write past the sized containers.
		if (p.sites >= p.capacity) fail(w, "The input files changed while being read (more sites than counted)");
		readSite(w, sr, p.first + p.sites);
		p.sites++;
		const uint64_t done = sites_read.fetch_add(1, std::memory_order_relaxed) + 1;
		if (show_progress) vrb.progress("  * VCF/BCF parsing", step * (float)done);
	}
	// A read error also ends the loop: never take a truncated region for a complete one.
	if (sr->errnum)
		fail(w, "Failed to read the input files in region [" + region + "]: " + bcf_sr_strerror(sr->errnum));
	markPieces(w, w.last, w.last);
}

bool genotype_reader::readAllPieces(bool fill, int threads) {
	const size_t n = pieces.size();
	piece_read.assign(n, 0);
	piece_checked.assign(n, 0);
	doubted = false;
	for (piece& p : pieces) {
		p.sites = p.in_target = 0;
		p.variants.clear();
		p.three_values.clear();
	}
	sites_read = 0;
	// Each thread reads its piece with a synced reader of its own, and
	// decompresses it itself. A region with too few target records for
	// pieces is decompressed by htslib's threads.
	const int members = (int)std::max<size_t>(1, std::min<size_t>(threads > 1 ? (size_t)threads : 1, n));
	if (members == 1) {
		try {
			readPieces(0, n, fill, true, threads);
		} catch (const abandoned_read&) {
			return false;
		}
		return true;
	}
	thread_team team(members);
	team.run([&](int m) {
		try {
			readPieces((size_t)m * n / (size_t)members, (size_t)(m + 1) * n / (size_t)members, fill, m == 0, 1);
		} catch (const abandoned_read&) {
		}
	});
	return !doubted;
}

void genotype_reader::readAsOnePiece(bool fill) {
	piece whole;
	whole.start = -1;  // the region as given
	whole.end = std::numeric_limits<int64_t>::max();
	whole.capacity = 0;
	for (piece& p : pieces) {
		whole.capacity += p.capacity;
		for (variant* v : p.variants) delete v;
	}
	whole.first = whole.sites = whole.in_target = 0;
	pieces.assign(1, whole);
	if (fill) {
		// Rows are filled from zero; likelihoods left out stay zero.
		std::fill(H.hap_matrix.begin(), H.hap_matrix.end(), 0);
		for (genotype* g : G.genotypes) std::fill(g->likelihoods.begin(), g->likelihoods.end(), 0);
	}
}
