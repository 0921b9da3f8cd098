/*
 * Streams an indexed VCF/BCF over a region, keeps biallelic records whose position is in the site
 * list, and writes them with GT called from PL and DP. readSites must fill site_keys first, since
 * readAndWriteData looks up each record there by exact text. For a listed record the calls come
 * from call_genotype, and the record is written only if few enough of them are missing.
 * site_key_faults explains keys that cannot match, for the warning or error at the end.
 */
#include "snparray.h"

#include "genomic_region.h"
#include "record_fields.h"
#include "synced_reader.h"
#include "synced_reader_guard.h"
#include "staged_file.h"
#include "vcf_output.h"
#include "memory_guard.h"
#include "input_file.h"
#include "string_utils.h"
#include "timer.h"
#include "verbose.h"

#include <htslib/synced_bcf_reader.h>
#include <htslib/vcf.h>

#include <cerrno>
#include <cstdlib>
#include <set>

// Stores each line unchanged as a key of the form contig:position. std::getline removes only the
// newline, and the set merges repeated lines, so #sites counts distinct lines.
void snparray::readSites(std::string sites) {
	vrb.title("Reading list of sites to be kept in output");
	input_file fd(sites);
	// A mistyped name must not pass for an empty list and an output without records.
	if (fd.fail_to_open()) vrb.error("Impossible to open site list [" + sites + "]");
	std::string line;
	while (std::getline(fd, line)) site_keys.insert(line);
	// A decompression failure ends the reading like the end of the file but leaves the stream bad.
	if (fd.bad()) vrb.error("Impossible to read site list [" + sites + "]");
	vrb.bullet("#sites = " + stb.str(site_keys.size()));
}

namespace {

// The factor 100.0 makes the division floating-point: 1 of 8 gives 12.5, and a whole of 0 gives 0.
std::string percent(unsigned long part, unsigned long whole) { return stb.str(whole ? part * 100.0 / whole : 0.0); }

// Why site keys match no record: contigs the file lacks, or blanks and
// carriage returns kept in the keys. Empty when nothing explains it.
std::string site_key_faults(const std::unordered_set<std::string>& keys, const bcf_hdr_t* hdr) {
	std::set<std::string> foreign;
	unsigned long spaced = 0;
	for (const std::string& key : keys) {
		if (key.find_first_of(" \t\r") != std::string::npos) spaced++;
		// The last colon separates the position, so a contig name may itself hold colons:
		// "HLA:01:500" gives "HLA:01". Without a colon the entire line is taken as the contig.
		std::string contig = key.substr(0, key.rfind(':'));
		if (!key.empty() && bcf_hdr_name2id(hdr, contig.c_str()) < 0) foreign.insert(contig);
	}
	std::string text;
	if (!foreign.empty()) {
		// A file that is no site list (a VCF/BCF given by mistake) has lines of any length and number.
		std::string names;
		int n = 0;
		for (auto c = foreign.begin(); c != foreign.end() && n < 5; ++c, n++)
			names += (n ? ", " : "") + excerpt(*c, 40);
		if (foreign.size() > 5) names += ", ... (" + stb.str(foreign.size()) + " contigs)";
		text = "sites name contigs that the input does not hold (" + names + "; its contigs: " + contigs_of(hdr) + ")";
	}
	if (spaced) {
		text += (text.empty() ? "" : "; ") + stb.str(spaced) +
				" sites hold blanks, tabs or carriage returns, which are part of each site";
	}
	return text;
}

}  // namespace

void snparray::readAndWriteData(std::string input, std::string output, std::string region) {
	tac.mark();
	vrb.title("Reading input & writing output by streaming");

	bcf_srs_t* sr = bcf_sr_init();
	sr->collapse = COLLAPSE_NONE;
	sr->require_index = 1;
	const std::string regions = set_region_option(sr, region, input);
	if (!add_reader(sr, input)) {
		// errnum is read before bcf_sr_destroy frees the structure that holds it.
		const bool no_index = sr->errnum == idx_load_failed;
		bcf_sr_destroy(sr);
		if (no_index) vrb.error("Failed to load index of the file: " + input);
		vrb.error("Failed to open file: " + input);
	}
	bcf_hdr_t* hdr = bcf_sr_get_header(sr, 0);
	check_region_contigs(sr, hdr, region, input, true);
	// Built now because hdr belongs to sr, which is destroyed before the text is used.
	const std::string key_faults = site_key_faults(site_keys, hdr);
	// The calls are stored as GT, which the header must therefore declare.
	if (!bcf_hdr_idinfo_exists(hdr, BCF_HL_FMT, bcf_hdr_id2int(hdr, BCF_DT_ID, "GT")))
		vrb.error("The header of [" + input + "] does not declare FORMAT/GT");

	vcf_output out(output);
	const std::string mode = out.mode();
	bcf_hdr_t* hdr_out = bcf_hdr_dup(hdr);
	if (!hdr_out) out_of_memory("to copy the header of [" + input + "]");
	out.write_header(hdr_out, "Impossible to write the header of [" + output + "]");

	const int n_samples = bcf_hdr_nsamples(hdr);
	vrb.bullet("#samples = " + stb.str(n_samples));

	int32_t *pl = NULL, *dp = NULL;
	int npl_arr = 0, ndp_arr = 0;
	std::vector<int32_t> genotypes(2 * (size_t)n_samples);
	unsigned int found = 0, unfound = 0, listed = 0;
	auto progress = [&]() {
		vrb.bullet("#processed = " + stb.str(found + unfound) + " / #found = " + stb.str(found) +
				   " / # unfound = " + stb.str(unfound) + " / rate = " + percent(found, found + unfound) + "%");
	};

	synced_reader_guard guard(sr, regions);
	while (guard.next_line()) {
		bcf1_t* line = bcf_sr_get_line(sr, 0);
		// Records with another allele count are skipped and enter neither found nor unfound.
		if (line->n_allele != 2) continue;
		// htslib positions start at 0 and those of the keys at 1, so pos 99 on chr1 becomes
		// "chr1:100". Alleles play no part in the match.
		std::string key = std::string(bcf_hdr_id2name(hdr, line->rid)) + ":" + stb.str(line->pos + 1);
		if (!site_keys.count(key)) unfound++;
		else {
			// Counts a match even when the record is dropped later, so that the check after the
			// loop can tell a list that matches nothing from one whose matches have too many
			// missing calls.
			listed++;
			unsigned int n_missing = 0;
			if (n_samples > 0) {
				int npl = get_format_int32(hdr, line, "PL", &pl, &npl_arr);
				if (npl < 0) vrb.error("No integer FORMAT/PL at site " + key + " in [" + input + "]");
				int ndp = get_format_int32(hdr, line, "DP", &dp, &ndp_arr);
				if (ndp < 0) vrb.error("No integer FORMAT/DP at site " + key + " in [" + input + "]");
				if (ndp != n_samples)
					vrb.error("FORMAT/DP does not hold one value per sample at site " + key + " in [" + input + "]");
				// The values are already in pl and dp, so the tags can leave the record; passing
				// NULL with 0 values deletes them.
				if (bcf_update_format_int32(hdr, line, "PL", NULL, 0) < 0 ||
					bcf_update_format_int32(hdr, line, "DP", NULL, 0) < 0)
					out_of_memory("to remove FORMAT/PL and DP at site " + key);
				// Values per sample: 30 values for 10 samples give 3. A sample with fewer is
				// padded with vector-end marks, which nv leaves out.
				const int stride = npl / n_samples;
				for (int i = 0; i < n_samples; i++) {
					const int32_t* spl = pl + (size_t)stride * i;
					int nv = 0;
					while (nv < stride && spl[nv] != bcf_int32_vector_end) nv++;
					// A PL written as a single dot is a missing call, not a malformed one.
					int32_t v[3] = {bcf_int32_missing, bcf_int32_missing, bcf_int32_missing};
					if (!(nv == 1 && spl[0] == bcf_int32_missing)) {
						if (nv != 3)
							vrb.error("Sample " + std::string(hdr->samples[i]) + " has " + stb.str(nv) +
									  " PL values at site " + key + " in [" + input + "], three expected");
						for (int k = 0; k < 3; k++) {
							if (spl[k] < 0 && spl[k] != bcf_int32_missing)
								vrb.error("Negative PL value " + stb.str(spl[k]) + " for sample " + hdr->samples[i] +
										  " at site " + key + " in [" + input + "]");
							v[k] = spl[k];
						}
					}
					int call = call_genotype(v, dp[i], min_prob, min_dp);
					if (call < 0) n_missing++;
					// Call 1 sets just the second allele and call 2 sets both, so 0, 1 and 2
					// become 0/0, 0/1 and 1/1; a negative call becomes ./. instead.
					genotypes[2 * i] = call < 0 ? bcf_gt_missing : bcf_gt_unphased(call == 2);
					genotypes[2 * i + 1] = call < 0 ? bcf_gt_missing : bcf_gt_unphased(call >= 1);
				}
			}
			// Without samples the fraction is 0/0 (NaN) and no record passes.
			float missing_fraction = (float)n_missing / (float)n_samples;
			// min_mis is an upper limit: 2 missing of 8 samples give 0.25, which passes at 0.25
			// and fails at 0.2.
			if ((double)missing_fraction <= min_mis) {
				if (bcf_update_genotypes(hdr, line, genotypes.data(), 2 * n_samples) < 0)
					out_of_memory("to write FORMAT/GT at site " + key);
				const vcf_output::written w = out.write(hdr_out, line);
				if (w == vcf_output::written::failed)
					call_failed("Failed to write the record at site " + key + " to [" + output + "]", out.error());
				if (w == vcf_output::written::cut_short) out_of_memory("to write the record at site " + key);
				found++;
			} else unfound++;
		}
		// Exactly one of found and unfound grows per biallelic record, also when a listed one is
		// dropped, so this reports once per 10000 such records.
		if ((found + unfound) % 10000 == 0) progress();
	}
	// A read error also ends the loop: a truncated input must not pass for a complete one.
	if (sr->errnum)
		vrb.error("Failed to read [" + input + "] in region [" + region + "]: " + bcf_sr_strerror(sr->errnum));

	out.close("Non zero status when closing VCF/BCF file descriptor [" + output + "]");
	out.finish();
	free(pl);
	free(dp);
	bcf_hdr_destroy(hdr_out);
	bcf_sr_destroy(sr);

	progress();
	vrb.bullet("Fraction of SNPs in list found = " + percent(found, site_keys.size()) + "%");
	std::string kind = mode == "wz" ? "VCF writing [Compressed / N=" : mode == "wb" ? "BCF writing [Compressed / N="
																				 : "VCF writing [Uncompressed / N=";
	vrb.bullet(kind + stb.str(n_samples) + " / L=" + stb.str(found) + "] (" + stb.str(tac.seconds_since_mark(), 2) +
			   "s)");
	if (listed > 0 && !key_faults.empty())
		vrb.warning("Some sites of [" + options["sites"].as<std::string>() + "] cannot match: " + key_faults);
	// An output without any listed site is a mistake, not an array.
	if (listed == 0)
		vrb.error("No site of [" + options["sites"].as<std::string>() + "] matches a biallelic record of [" + input +
				  "] in region [" + region + "]" +
				  (key_faults.empty() ? std::string() : ": " + key_faults));
	// Comes last, once the output is closed and the check for a list without matches is past.
	publish_outputs();
}
