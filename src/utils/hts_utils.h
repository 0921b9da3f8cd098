#ifndef VESTRIX_HTS_UTILS_H
#define VESTRIX_HTS_UTILS_H

#include <htslib/synced_bcf_reader.h>
#include <string>

// htslib open mode from an output name: "wz" for *vcf.gz (longer than 6),
// "wb" for *bcf (longer than 3), "w" otherwise.
std::string vcf_output_mode(const std::string& filename);

// Adds a file to a synced reader; when only its index is missing or broken,
// builds a CSI index (min shift 14) beside it and adds it again. Every failure
// is fatal with the messages the ligation, sampling and concordance programs share.
void add_reader_building_index(bcf_srs_t* sr, const std::string& filename, int threads);

// Builds a CSI index (min shift 14) for a written output; true on success.
bool build_output_index(const std::string& filename, int threads);

// The value of the header line "##KEY=value", or false when absent.
bool header_line_value(const bcf_hdr_t* hdr, const std::string& key, std::string& value);

#endif
