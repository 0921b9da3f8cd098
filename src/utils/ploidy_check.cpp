/*
 * Works out which ploidy a file's header or first record gives its samples, and words the fatal
 * message for a record that disagrees. The ploidy_origin filled from the header travels with the
 * run, so that a later refusal can say where the expected ploidy came from.
 */
#include "ploidy_check.h"

#include "shared_tables.h"
#include "string_utils.h"
#include "verbose.h"

#include <cstring>

namespace {

// Any value but 1 reads as diploid, so a 0 from gt_ploidy or gp_ploidy must be ruled out before.
std::string ploidy_name(int ploidy) { return ploidy == 1 ? "haploid" : "diploid"; }

const char* const ploidy_codes = "2 all diploid, 1 all haploid, -2 mixed";

std::string fploidy_line(const std::string& value) { return "[##FPLOIDY=" + excerpt(value) + "]"; }

}  // namespace

std::string ploidy_origin::text() const {
	// Negative means mixed. read_fploidy_line leaves first_site empty, so the caller fills it in
	// before this text is used.
	if (fploidy < 0)
		return "by FORMAT/GT of the first record of [" + file + "] at [" + first_site + "], as ##FPLOIDY=-2 asks";
	if (!declared) return "by default, as the header of [" + file + "] has no ##FPLOIDY line";
	return "by ##FPLOIDY=" + stb.str(fploidy) + " in the header of [" + file + "]";
}

ploidy_origin read_fploidy_line(const bcf_hdr_t* hdr, const std::string& file) {
	ploidy_origin origin;
	origin.file = file;
	std::string first;
	for (int i = 0; i < hdr->nhrec; i++) {
		const bcf_hrec_t* rec = hdr->hrec[i];
		if (rec->type != BCF_HL_GEN || strcmp(rec->key, "FPLOIDY") != 0 || !rec->value) continue;
		const std::string value = rec->value;
		int fploidy = 0;
		if (!read_whole_int(value, fploidy) || !fploidy_to_msg.count(fploidy))
			vrb.error("FPLOIDY out of bounds : " + excerpt(value) + ", in line " + fploidy_line(value) +
					  " of the header of [" + file + "] (" + ploidy_codes + ")");
		// Numbers are compared, not text, and a repeated equal value passes. The first line's text
		// is kept only to be quoted here.
		if (origin.declared && fploidy != origin.fploidy)
			vrb.error("The header of [" + file + "] has two ##FPLOIDY lines, " + fploidy_line(first) + " and " +
					  fploidy_line(value) + ", that give its samples two ploidies: keep the one line that is right (" +
					  ploidy_codes + ")");
		if (!origin.declared) first = value;
		origin.declared = true;
		origin.fploidy = fploidy;
	}
	return origin;
}

bool read_first_record_ploidy(const int32_t* gt, int n_values, std::vector<int>& ploidy, int& n_haploid,
							  int& n_diploid) {
	// Checked before anything is written, so a refusal leaves the counts alone. Three samples need
	// 6 values, and the last one's second slot is gt[5]. The counts are added to, not reset: the
	// caller starts them at zero.
	if (ploidy.empty() || n_values != 2 * (int)ploidy.size()) return false;
	for (size_t i = 0; i < ploidy.size(); i++) {
		ploidy[i] = gt[2 * i + 1] == bcf_int32_vector_end ? 1 : 2;
		if (ploidy[i] == 1) n_haploid++;
		else n_diploid++;
	}
	return true;
}

std::string record_site(const bcf_hdr_t* hdr, const bcf1_t* record) {
	// htslib positions start at 0, so pos 999 is shown as 1000; widening comes before the
	// addition.
	return excerpt(bcf_seqname_safe(hdr, record)) + ":" + stb.str((int64_t)record->pos + 1);
}

void refuse_record_ploidy(const ploidy_origin& origin, const std::string& sample, int shown, int expected,
						  const std::string& field, const std::string& site, const std::string& file) {
	// Files are edited into another ploidy one field at a time (GT but not GP,
	// DS or HS): a new header line alone does not make them right.
	std::string what = origin.fploidy < 0
						   ? "a sample must show one ploidy in every field of every record; phase such samples with "
							 "their ploidy (VESTRIX_phase --samples-file) rather than editing their genotypes"
						   : "phase such samples with their ploidy (VESTRIX_phase --samples-file) rather than editing "
							 "their genotypes, or fix the ##FPLOIDY line if only it is wrong (2 all diploid, 1 all "
							 "haploid, -2 mixed)";
	vrb.error("Sample [" + excerpt(sample) + "] is " + ploidy_name(shown) + " in " + field + " at [" + site + "] of [" +
			  file + "], but " + ploidy_name(expected) + " " + origin.text() + ": " + what);
}
