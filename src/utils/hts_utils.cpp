#include "hts_utils.h"

#include "verbose.h"

#include <htslib/vcf.h>

static bool ends_with(const std::string& s, const std::string& suffix) {
	return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::string vcf_output_mode(const std::string& filename) {
	if (filename.size() > 6 && ends_with(filename, "vcf.gz")) return "wz";
	if (filename.size() > 3 && ends_with(filename, "bcf")) return "wb";
	return "w";
}

void add_reader_building_index(bcf_srs_t* sr, const std::string& filename, int threads) {
	if (bcf_sr_add_reader(sr, filename.c_str())) return;
	if (sr->errnum != idx_load_failed) vrb.error("Failed to open file: " + filename);
	bcf_sr_remove_reader(sr, sr->nreaders - 1);
	int ret = bcf_index_build3(filename.c_str(), NULL, 14, threads);
	if (ret != 0) {
		if (ret == -2) vrb.error("index: failed to open " + filename);
		else if (ret == -3) vrb.error("index: " + filename + " is in a format that cannot be usefully indexed");
		else vrb.error("index: failed to create index for + " + filename);
	}
	if (!bcf_sr_add_reader(sr, filename.c_str())) vrb.error("Problem opening/creating index file for [" + filename + "]");
	vrb.bullet("Index file for [" + filename + "] has been successfully created.\n");
}

bool build_output_index(const std::string& filename, int threads) {
	return bcf_index_build3(filename.c_str(), NULL, 14, threads) == 0;
}

bool header_line_value(const bcf_hdr_t* hdr, const std::string& key, std::string& value) {
	bcf_hrec_t* rec = bcf_hdr_get_hrec(hdr, BCF_HL_GEN, key.c_str(), NULL, NULL);
	if (!rec || !rec->value) return false;
	value = rec->value;
	return true;
}
