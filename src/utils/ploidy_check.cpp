#include "ploidy_check.h"

#include "string_utils.h"
#include "verbose.h"

namespace {

std::string ploidy_name(int ploidy) { return ploidy == 1 ? "haploid" : "diploid"; }

}  // namespace

std::string ploidy_origin::text() const {
	if (fploidy < 0)
		return "by FORMAT/GT of the first record of [" + file + "] at [" + first_site + "], as ##FPLOIDY=-2 asks";
	if (!declared) return "by default, as the header of [" + file + "] has no ##FPLOIDY line";
	return "by ##FPLOIDY=" + stb.str(fploidy) + " in the header of [" + file + "]";
}

std::string record_site(const bcf_hdr_t* hdr, const bcf1_t* record) {
	return std::string(bcf_seqname_safe(hdr, record)) + ":" + stb.str((int64_t)record->pos + 1);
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
	vrb.error("Sample [" + sample + "] is " + ploidy_name(shown) + " in " + field + " at [" + site + "] of [" + file +
			  "], but " + ploidy_name(expected) + " " + origin.text() + ": " + what);
}
