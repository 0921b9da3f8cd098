#include "genotype_reader.h"

#include "hts_utils.h"
#include "string_utils.h"
#include "timer.h"
#include "verbose.h"

#include <unordered_set>

void genotype_reader::setTargetPloidy() {
	n_target_haploid = n_target_diploid = 0;
	if (samples_ploidy.empty()) {
		n_target_diploid = (int)n_target_samples;
		for (uint64_t j = 0; j < n_target_samples; j++) H.target_first_hap[j] = 2 * (int)j;
	} else {
		for (uint64_t j = 0; j < n_target_samples; j++) {
			H.target_first_hap[j] = n_target_haploid + 2 * n_target_diploid;
			auto it = samples_ploidy.find(target_names[j]);
			int ploidy = (it == samples_ploidy.end()) ? 2 : it->second;
			if (ploidy > 1) n_target_diploid++;
			else n_target_haploid++;
			H.target_ploidy[j] = ploidy;
		}
	}
	H.n_target_hap = (uint64_t)n_target_haploid + 2 * (uint64_t)n_target_diploid;
	if (n_target_diploid == 0) H.fploidy = H.max_ploidy = 1;
	else if (n_target_haploid == 0) H.fploidy = H.max_ploidy = 2;
	else {
		H.fploidy = -2;
		H.max_ploidy = 2;
	}
}

static std::string percent_of(uint64_t x, uint64_t total) {
	return stb.str(((double)((float)x / (float)total)) * 100.0);
}

void genotype_reader::scanGenotypes(bcf_srs_t* sr) {
	vrb.pending("  * VCF/BCF scanning");
	tac.mark();

	const bcf_hdr_t* thdr = bcf_sr_get_header(sr, 0);
	n_target_samples = bcf_hdr_nsamples(thdr);
	target_names.clear();
	for (uint64_t j = 0; j < n_target_samples; j++) target_names.push_back(thdr->samples[j]);
	H.target_ploidy.assign(n_target_samples, 2);
	H.target_first_hap.assign(n_target_samples, 0);

	const bcf_hdr_t* rhdr = bcf_sr_get_header(sr, 1);
	n_ref_samples = bcf_hdr_nsamples(rhdr);
	n_panel_samples = n_ref_samples;
	std::unordered_set<std::string> banned;
	if (ban_repeated_sample_names) banned.insert(target_names.begin(), target_names.end());
	std::vector<char*> kept;
	for (uint64_t i = 0; i < n_ref_samples; i++)
		if (!banned.count(rhdr->samples[i])) kept.push_back(rhdr->samples[i]);
	if (kept.empty())
		vrb.error("Number of samples in the reference panel: " + stb.str(n_ref_samples) +
				  ", exclusive samples (not in the target panel): 0");

	imap = (int*)std::malloc(kept.size() * sizeof(int));
	ref_header = bcf_hdr_subset(rhdr, (int)kept.size(), kept.data(), imap);
	if (!ref_header) vrb.error("Error occurred while subsetting samples");
	if ((uint64_t)bcf_hdr_nsamples(ref_header) != kept.size()) {
		for (size_t i = 0; i < kept.size(); i++)
			if (imap[i] < 0) vrb.error("No such sample: " + std::string(kept[i]));
		vrb.error("Error occurred while subsetting samples [imap]");
	}
	if (kept.size() < n_ref_samples) {
		vrb.warning("Found " + stb.str(n_ref_samples - kept.size()) +
					" repeated sample IDs between target and reference panel. VESTRIX excludes these samples from "
					"the reference panel.");
		n_ref_samples = kept.size();
	}

	setTargetPloidy();

	sr->max_unpack = BCF_UN_STR;
	n_variants = n_variants_in_target = 0;
	synced_reader_guard guard(sr, region);
	while (guard.next_line()) {
		if (!keptLine(sr)) continue;
		n_variants++;
		if (bcf_sr_has_line(sr, 0)) n_variants_in_target++;
	}
	// A read error also ends the loop: never take a truncated region for a complete one.
	if (sr->errnum)
		vrb.error("Failed to read the input files in region [" + region + "]: " + bcf_sr_strerror(sr->errnum));
	n_variants_ref_only = n_variants - n_variants_in_target;
	if (n_variants == 0) vrb.error("No variants to be imputed in files");

	vrb.bullet("#samples = " + stb.str(n_target_haploid + n_target_diploid) + " [" + stb.str(n_target_haploid) +
			   " haploid" + (n_target_haploid == 1 ? "" : "s") + "/ " + stb.str(n_target_diploid) + " diploid" +
			   (n_target_diploid == 1 ? "" : "s") + "]");
	vrb.bullet("VCF/BCF scanning [Reg=" + region + " / L=" + stb.str(n_variants) + " (Li= " +
			   stb.str(n_variants_in_target) + " (" + percent_of(n_variants_in_target, n_variants) + "%) - Lm= " +
			   stb.str(n_variants_ref_only) + " (" + percent_of(n_variants_ref_only, n_variants) + "%))] (" +
			   stb.str(tac.seconds_since_mark(), 2) + "s)");
	if (n_variants_ref_only > 0)
		vrb.warning("There are variants of the reference panel with no genotype likelihood in the target dataset. "
					"Please compute the likelihoods at all variants in the reference panel in order to use all the "
					"information of the sequencing reads.");
}
