#ifndef VESTRIX_SYNCED_READER_H
#define VESTRIX_SYNCED_READER_H

#include <htslib/synced_bcf_reader.h>

#include <string>
#include <vector>

// Setting up htslib's synced readers: files added (with an index built for
// the run when one is missing), regions, worker threads.

// Adds a file to a synced reader; when only its index is missing or broken,
// builds a CSI index (min shift 14) in a temporary folder of the run, removed
// when the run ends, and adds the file with it. Every failure is fatal
// with the messages the ligation, sampling and concordance programs share.
void add_reader_building_index(bcf_srs_t* sr, const std::string& filename, int threads);

// bcf_sr_add_reader, the run ending with an ERROR when it failed for want of
// memory: htslib's failure says no more than that the file did not open.
int add_reader(bcf_srs_t* sr, const std::string& name);

// Restricts a synced reader to the regions of a --region text (one region or
// a list, thousands separators allowed); fatal, naming the region and the
// input, when the text names no region htslib can jump to. The reader is
// released before a fatal error. Gives the text htslib got.
std::string set_region_option(bcf_srs_t* sr, const std::string& region, const std::string& input);

// htslib worker threads for a synced reader of n_files files (files: what it
// reads, for the messages), as many as can start; none for 0 or fewer.
// Fatal when htslib cannot start them: a reader without its pool fails later,
// or hangs.
void start_reader_threads(bcf_srs_t* sr, int threads, int n_files, const std::string& files);

// The contigs that hold records of an opened reader, as its index lists them.
std::vector<std::string> indexed_contigs(const bcf_sr_t* reader);

// A reader's file name without the index that a run may have built for it.
std::string reader_file_name(const char* fname);

// " (reason)" of a failed system call for messages, with what to do about a
// descriptor limit; empty for 0.
std::string failure_reason(int error);

#endif
