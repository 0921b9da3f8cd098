#ifndef VESTRIX_RECORD_FIELDS_H
#define VESTRIX_RECORD_FIELDS_H

#include <htslib/vcf.h>

#include <cstdint>
#include <string>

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

#endif
