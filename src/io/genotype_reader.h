#ifndef VESTRIX_GENOTYPE_READER_H
#define VESTRIX_GENOTYPE_READER_H

#include "genotype_set.h"
#include "haplotype_set.h"
#include "variant_map.h"

#include <htslib/synced_bcf_reader.h>
#include <htslib/vcf.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

// Reads the target likelihoods and the reference haplotypes of the input
// region into the run's containers. The panel, by far the most to
// decompress, is read once: the target's records, which bound the kept sites,
// size the containers beforehand and cut the region into pieces that threads
// read side by side (when reference-only sites are kept, the pieces are
// counted first). Each piece's thread also follows the records its iterators
// read: pieces that might not deliver what one reader over the region would
// (a damaged file, an index out of date) are dropped, and the region is read
// again by one reader, with the result and the errors of one thread.
class genotype_reader {
public:
	haplotype_set& H;
	genotype_set& G;
	variant_map& V;

	std::string region;
	bool impute_reference_only_variants;
	bool input_GL;
	bool ban_repeated_sample_names;

	std::vector<std::string> target_names;
	std::set<std::string> initializing_samples;
	std::map<std::string, int> samples_ploidy;
	std::vector<int> ploidy_ref;
	int n_target_haploid;
	int n_target_diploid;

	bcf_hdr_t* ref_header;
	int* imap;  // kept reference sample -> its column in the panel

	uint64_t n_variants;
	uint64_t n_variants_in_target;
	uint64_t n_variants_ref_only;
	uint64_t n_target_samples;
	uint64_t n_ref_samples;

	genotype_reader(haplotype_set& H, genotype_set& G, variant_map& V, const std::string& region,
					bool impute_reference_only_variants, bool input_GL, bool ban_repeated_sample_names);
	~genotype_reader();
	genotype_reader(const genotype_reader&) = delete;
	genotype_reader& operator=(const genotype_reader&) = delete;

	void readInitializingSamples(std::string file);
	void readSamplesFilePloidy(std::string file);
	// threads: the run's --thread, reading pieces of the region side by side.
	void readGenotypes(std::string target_file, std::string reference_file, int threads);
	// Pieces the region was read in: 1 when read by one reader.
	size_t piecesRead() const { return pieces.size(); }

private:
	// A stretch [start, end] (0-based) of the region, read as one region of a
	// synced reader; the stretches are read side by side, each into its own
	// rows of the containers.
	struct piece {
		int64_t start, end;
		uint64_t capacity;  // sites it can hold: its target records, or its kept sites once counted
		uint64_t first;  // its first row in the containers while they are read
		uint64_t sites;  // sites read
		uint64_t in_target;  // of which with a target record
		std::vector<variant*> variants;
		// Per target sample, set when a haploid one had three likelihood
		// values at a site read; empty until one has.
		std::vector<char> three_values;
	};
	// Follows the records that the iterator of one file reads for one piece,
	// and the raw records around them, over a stretch of the file that meets
	// the next piece's one. It doubts the piece on any sign that the pieces
	// together might not deliver the records of one iterator over the region:
	// records out of order, a record of the region that its piece's iterator
	// does not return or that one iterator would not read, a record of another
	// contig where an iterator goes on, a read error. The stretches overlap by
	// a record of the region at least, so that every record and every two
	// records in a row are seen by one of the threads. Reading a valid file,
	// the iterator's records are most of the stretch: little is read twice.
	class stream_check {
	public:
		// reader: the synced reader's reader of the file, on contig tid; own:
		// its piece; the region, one stretch, is [region_start, region_end].
		stream_check(const std::vector<piece>& pieces, size_t own, int64_t region_start, int64_t region_end,
					 bcf_sr_t* reader, int tid);
		~stream_check();
		stream_check(const stream_check&) = delete;
		stream_check& operator=(const stream_check&) = delete;
		// The iterator of the piece, as the synced reader makes it, followed record by record.
		hts_itr_t* iterator();
		// Once the iterator has ended: follows the raw records to the end of
		// the stretch; the records of the piece must be those delivered.
		void finish(uint64_t delivered);
		bool doubtful() const { return doubt; }

	private:
		static constexpr uint64_t nowhere = ~(uint64_t)0;
		static thread_local stream_check* followed[2];
		static int followedRecord(BGZF* fp, void* data, void* record, int* tid, hts_pos_t* beg, hts_pos_t* end);

		int iteratorRecord(BGZF* fp, void* data, void* record, int* tid, hts_pos_t* beg, hts_pos_t* end);
		// Reads the raw records from next up to until, or to the end of the stretch (nowhere).
		void readRaw(uint64_t until);
		void see(uint64_t at, uint64_t after, int tid, hts_pos_t pos, hts_pos_t end, bool by_iterator);
		bool readByOneIterator(uint64_t at) const;
		// A piece's bounds (the region's for a piece that is the region as given).
		int64_t startOf(size_t k) const { return pieces[k].start < 0 ? region_start : pieces[k].start; }
		int64_t endOf(size_t k) const { return pieces[k].start < 0 ? region_end : pieces[k].end; }

		const std::vector<piece>& pieces;
		const size_t own;
		bcf_sr_t* reader;
		BGZF* fp;
		const int tid;
		hts_idx_t* idx;
		void* data;  // the tabix index of a VCF file, given to its record reader
		hts_readrec_func* readrec;
		std::vector<uint64_t> starts;  // per piece, where its iterator starts (nowhere when it reads nothing)
		std::vector<hts_pair64_max_t> whole;  // the chunks one iterator over the region reads
		int64_t region_start, region_end;
		int64_t stop_after;  // a record past this position, read at or after next_stretch, ends the stretch
		uint64_t stretch, next_stretch;  // where the stretch and the next thread's one start
		uint64_t next;  // where the record after the last one seen starts
		int64_t last_pos = -1;
		bool past_stop = false, past_next = false, ended = false, doubt = false;
		uint64_t own_records = 0;
		BGZF* raw = nullptr;
		bcf1_t* raw_record = nullptr;
		kstring_t raw_line = KS_INITIALIZE;
	};

	// What a thread reads its pieces with.
	struct piece_reader {
		size_t first, last;  // its pieces
		size_t current;  // the piece being read
		const bcf_hdr_t* target_hdr;
		const bcf_hdr_t* panel_hdr;
		int32_t* gt_buffer = NULL;
		int n_gt_buffer = 0;
		int32_t* pl_buffer = NULL;
		int n_pl_buffer = 0;
		float* gl_buffer = NULL;
		int n_gl_buffer = 0;
		std::unique_ptr<stream_check> checks[2];  // per file, when the piece is followed
		bool threaded = false;  // htslib's threads decompress a file
		piece_reader(size_t first, size_t last) : first(first), last(last), current(first) {}
		~piece_reader();
		bool doubtful() const {
			return (checks[0] && checks[0]->doubtful()) || (checks[1] && checks[1]->doubtful());
		}
	};
	// Thrown by a thread that stops reading its pieces once a piece is doubted.
	struct abandoned_read {};

	// A synced reader over the files, in that order, restricted to regions.
	bcf_srs_t* openReader(const std::vector<std::string>& files, const std::string& regions);
	void readSamples(bcf_srs_t* sr);
	void setTargetPloidy();
	bool keptLine(bcf_srs_t* sr) const;
	// Counts the target records of the region and cuts it into a piece per
	// thread, of about as many records each.
	void makePieces(const std::string& target_file, int threads);
	std::string piecesText(size_t first, size_t last) const;
	// Reads the pieces first to last with one synced reader: counts their kept
	// sites, or reads the sites into their rows.
	void readPieces(size_t first, size_t last, bool fill, bool show_progress, int threads);
	// Opens the first region of the synced reader as it would itself, with
	// the piece's iterators followed, or with htslib's threads (threads > 1)
	// decompressing ahead where that is safe.
	void openFirstRegion(piece_reader& w, bcf_srs_t* sr, bool follow, int threads);
	// Reads every piece on a team of threads, a piece each, or one piece
	// decompressed by htslib's threads; false when a piece was doubted or
	// failed with htslib's threads (nothing read can then be kept).
	bool readAllPieces(bool fill, int threads);
	// Makes the region one piece, to be read by one reader that decompresses
	// its blocks itself, as with one thread; fill: rows were written.
	void readAsOnePiece(bool fill);
	// Sets the panel's ploidy from the first kept site and sizes the containers.
	void readFirstSite(int threads);
	void set_ploidy_ref(piece_reader& w, bcf1_t* rec);
	void allocateGenotypes(uint64_t sites, int threads);
	// Moves the sites read to containers of the exact size, in file order.
	void gatherSites(int threads);
	void readSite(piece_reader& w, bcf_srs_t* sr, uint64_t row);
	unsigned int readReferenceAlleles(piece_reader& w, bcf1_t* rec, uint64_t row);
	unsigned char* referenceRow(uint64_t row) { return &H.hap_matrix[row * (H.row_bits >> 3)]; }
	void readTargetLikelihoods(piece_reader& w, bcf1_t* target, bcf1_t* ref, uint64_t row);
	std::string siteText(const piece_reader& w, bcf1_t* ref) const;
	void markThreeValues(const piece_reader& w, int sample);
	// Once per run: haploid samples whose likelihoods had three values.
	void warnThreeValues() const;
	void reportSites(double scan_seconds) const;
	// No site kept: fatal, naming what the files hold when the region's
	// contig is absent from them.
	[[noreturn]] void failNoVariants();

	// Fatal errors of the threads are reported in the order of one thread
	// reading every piece: those met while reading records, by piece, then
	// those of the checks after the last record, by piece.
	// An error is not reported once a piece is doubted: one reader then reads
	// the region again and meets it, or another before it.
	[[noreturn]] void fail(const piece_reader& w, const std::string& message);
	[[noreturn]] void failInOrder(const piece_reader& w, size_t piece, bool rest, const std::string& message);
	void markPieces(const piece_reader& w, size_t read_to, size_t checked_to);
	// Doubts the pieces: every thread stops reading.
	[[noreturn]] void abandon();

	std::string samples_file;  // --samples-file, once read
	std::vector<std::string> files;  // target, then panel
	std::vector<piece> pieces;
	std::string contig;
	bool one_stretch;  // the region is one stretch of one contig: [region_start, region_end] (0-based)
	int64_t region_start, region_end;
	std::mutex order_mutex;
	std::condition_variable order_changed;
	std::vector<char> piece_read, piece_checked;

	uint64_t n_panel_samples;  // samples of the panel file before any is dropped
	int gt_stride;  // GT values per panel sample at the first kept site
	std::vector<uint32_t> gt_column;  // per reference haplotype, its GT value at that stride
	bool contiguous_columns;  // gt_column[h] == h for every h
	int n_ref_haploid;
	int n_ref_diploid;
	uint64_t capacity;  // rows of the containers while they are read
	std::atomic<uint64_t> sites_read;
	std::atomic<bool> doubted;  // a piece might not deliver one reader's records
};

#endif
