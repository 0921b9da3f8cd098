#ifndef VESTRIX_VCF_OUTPUT_H
#define VESTRIX_VCF_OUTPUT_H

#include "staged_file.h"

#include <htslib/thread_pool.h>
#include <htslib/vcf.h>

#include <memory>
#include <string>

// htslib open mode from an output name: "wz" for *vcf.gz (longer than 6),
// "wb" for *bcf (longer than 3), "w" otherwise.
std::string vcf_output_mode(const std::string& filename);

// A VCF/BCF output from its opening to its place: written under its
// temporary name (staged_file.h), compressed by as many htslib threads as
// can start, every record checked whole as it is written, closed, indexed
// when the program indexes it, then finished for publish_outputs(). An
// output not finished is discarded.
class vcf_output {
public:
	// Opens name for writing, in the mode its name gives; fatal
	// "Impossible to create output file [name]" when it cannot be created.
	explicit vcf_output(const std::string& name);
	~vcf_output();
	vcf_output(const vcf_output&) = delete;
	vcf_output& operator=(const vcf_output&) = delete;

	const std::string& name() const { return file.name(); }
	const std::string& mode() const { return open_mode; }
	// A regular file, which can be indexed.
	bool regular() const { return file.regular(); }
	htsFile* handle() { return fp; }

	// htslib threads that compress the output, as many of threads as can
	// start (none for fewer than 1); fatal when htslib cannot start them.
	// blocks_ahead > 0: a pool of the output's own, queueing that many blocks
	// (htslib's generic call sets up text-parsing state for a compressed VCF
	// that its close never frees).
	void compress_with(int threads, int blocks_ahead = 0);

	// bcf_hdr_write; fatal call_failed(message) on failure.
	void write_header(bcf_hdr_t* hdr, const std::string& message);

	enum class written { whole, failed, cut_short };
	// bcf_write, then a check that the record as written holds every field
	// it declares: htslib encodes a changed record without checking its
	// allocations, so a record cut short for want of memory would be written
	// as if whole. failed: errno as bcf_write left it is in error().
	written write(bcf_hdr_t* hdr, bcf1_t* rec);
	int error() const { return write_error; }

	// hts_close; fatal call_failed(message) on failure, and out of memory
	// when a block compressed by htslib's threads was written unfinished.
	void close(const std::string& message);
	// After close: a CSI index (min shift 14) built under its own temporary
	// name, with threads htslib threads. False when it could not be built
	// (no earlier index is left to pair with the new output), and with a
	// warning and nothing tried when the output is not a regular file (a
	// FIFO would be waited on for ever).
	bool build_index(int threads);
	// The output (and its index) whole: publish_outputs() puts it in place.
	void finish();

private:
	staged_file file;
	std::unique_ptr<staged_file> index;
	std::string open_mode;
	htsFile* fp = nullptr;
	hts_tpool* pool = nullptr;
	int write_error = 0;
	bool threaded = false;  // compressed by htslib's threads
};

// After bcf_write returned success: whether the record as written holds
// every field it declares (the typed fields of a BCF record, the columns of
// a VCF line).
bool written_record_whole(const htsFile* fp, const bcf1_t* rec);

// bcf_copy, then a check that the copy holds every field it declares:
// bcf_copy encodes its source without checking its allocations. False for a
// copy cut short (memory ran out).
bool copy_record_whole(bcf1_t* dst, bcf1_t* src);

#endif
