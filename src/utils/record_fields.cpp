/*
 * Reads header lines and typed FORMAT and INFO values through htslib. Each getter first looks at
 * how the record stores the tag, and lets htslib convert the values only when that storage is
 * numeric; the result then passes through values_read, which hands a failed allocation to
 * out_of_memory.
 */
#include "record_fields.h"

#include "memory_guard.h"

bool header_line_value(const bcf_hdr_t* hdr, const std::string& key, std::string& value) {
	bcf_hrec_t* rec = bcf_hdr_get_hrec(hdr, BCF_HL_GEN, key.c_str(), NULL, NULL);
	// A structured header line has no plain value and counts as absent; value is left as it was.
	if (!rec || !rec->value) return false;
	value = rec->value;
	return true;
}

namespace {

bool numeric_storage(int type) {
	return type == BCF_BT_INT8 || type == BCF_BT_INT16 || type == BCF_BT_INT32 || type == BCF_BT_FLOAT;
}

bool format_storage_usable(const bcf_hdr_t* hdr, bcf1_t* line, const char* tag) {
	const bcf_fmt_t* fmt = bcf_get_fmt(hdr, line, tag);
	// An absent or removed tag counts as usable, so that htslib reports it with its own code.
	return !fmt || !fmt->p || numeric_storage(fmt->type);
}

bool info_storage_usable(const bcf_hdr_t* hdr, bcf1_t* line, const char* tag) {
	const bcf_info_t* info = bcf_get_info(hdr, line, tag);
	return !info || !info->vptr || numeric_storage(info->type);
}

// htslib's -4: the buffer for the values could not be allocated.
int values_read(int n, const char* kind, const char* tag) {
	if (n == -4) out_of_memory(std::string("to read ") + kind + "/" + tag);
	return n;
}

}  // namespace

// htslib enlarges *dst and updates *ndst when needed; a refusal leaves both untouched.
int get_format_int32(const bcf_hdr_t* hdr, bcf1_t* line, const char* tag, int32_t** dst, int* ndst) {
	if (!format_storage_usable(hdr, line, tag)) return -2;
	return values_read(bcf_get_format_values(hdr, line, tag, (void**)dst, ndst, BCF_HT_INT), "FORMAT", tag);
}

int get_format_float(const bcf_hdr_t* hdr, bcf1_t* line, const char* tag, float** dst, int* ndst) {
	if (!format_storage_usable(hdr, line, tag)) return -2;
	return values_read(bcf_get_format_values(hdr, line, tag, (void**)dst, ndst, BCF_HT_REAL), "FORMAT", tag);
}

int get_info_int32(const bcf_hdr_t* hdr, bcf1_t* line, const char* tag, int32_t** dst, int* ndst) {
	if (!info_storage_usable(hdr, line, tag)) return -2;
	return values_read(bcf_get_info_values(hdr, line, tag, (void**)dst, ndst, BCF_HT_INT), "INFO", tag);
}

int get_info_float(const bcf_hdr_t* hdr, bcf1_t* line, const char* tag, float** dst, int* ndst) {
	if (!info_storage_usable(hdr, line, tag)) return -2;
	return values_read(bcf_get_info_values(hdr, line, tag, (void**)dst, ndst, BCF_HT_REAL), "INFO", tag);
}

