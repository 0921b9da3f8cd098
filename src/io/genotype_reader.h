#ifndef VESTRIX_GENOTYPE_READER_H
#define VESTRIX_GENOTYPE_READER_H

#include "genotype_set.h"
#include "haplotype_set.h"
#include "hts_utils.h"
#include "variant_map.h"

#include <htslib/synced_bcf_reader.h>
#include <htslib/vcf.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

// Reads the target likelihoods and the reference haplotypes of the input
// region into the run's containers. The panel, by far the most to
// decompress, is read once: the target's records, which bound the kept sites,
// size the containers beforehand and cut the region into pieces that threads
// read side by side (when reference-only sites are kept, the pieces are
// counted first).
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
		piece_reader(size_t first, size_t last) : first(first), last(last), current(first) {}
		~piece_reader();
	};

	// A synced reader over the files, in that order, restricted to regions;
	// with threads beyond one, htslib's threads decompress its blocks.
	bcf_srs_t* openReader(const std::vector<std::string>& files, const std::string& regions, int threads = 1);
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
	// Reads every piece on a team of threads, a piece each.
	void readAllPieces(bool fill, int threads);
	// Sets the panel's ploidy from the first kept site and sizes the containers.
	void readFirstSite();
	void set_ploidy_ref(piece_reader& w, bcf1_t* rec);
	void allocateGenotypes(uint64_t sites);
	// Moves the sites read to containers of the exact size, in file order.
	void gatherSites();
	void readSite(piece_reader& w, bcf_srs_t* sr, uint64_t row);
	unsigned int readReferenceAlleles(piece_reader& w, bcf1_t* rec, uint64_t row);
	unsigned char* referenceRow(uint64_t row) { return &H.hap_matrix[row * (H.row_bits >> 3)]; }
	void readTargetLikelihoods(piece_reader& w, bcf1_t* target, bcf1_t* ref, uint64_t row);
	std::string siteText(const piece_reader& w, bcf1_t* ref) const;
	void reportSites(double scan_seconds) const;

	// Fatal errors of the threads are reported in the order of one thread
	// reading every piece: those met while reading records, by piece, then
	// those of the checks after the last record, by piece.
	[[noreturn]] void fail(const piece_reader& w, const std::string& message);
	[[noreturn]] void failInOrder(const piece_reader& w, size_t piece, bool rest, const std::string& message);
	void markPieces(const piece_reader& w, size_t read_to, size_t checked_to);

	std::vector<std::string> files;  // target, then panel
	std::vector<piece> pieces;
	std::string contig;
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
};

#endif
