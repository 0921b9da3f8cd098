/*
 * Settles which panel samples are kept, the ploidy of each sample and where its haplotypes lie.
 * Both list readers must run before their lists are used: the ploidies in setTargetPloidy, called
 * by readSamples, and the init-pool names in set_ploidy_ref. readSamples fixes the sample counts
 * and imap, on which set_ploidy_ref relies when it derives the panel's ploidies and column tables
 * from the GT values of one record.
 */
#include "genotype_reader.h"

#include "record_fields.h"
#include "input_file.h"
#include "memory_guard.h"
#include "shared_tables.h"
#include "string_utils.h"
#include "verbose.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <unordered_set>

// Takes each line whole as one sample name, untrimmed. Names are matched only in set_ploidy_ref,
// so one that is not in the kept panel is counted in the message below but selects nothing.
void genotype_reader::readInitializingSamples(std::string file) {
	input_file fd(file);
	std::string buffer;
	// Read as empty, it would draw the initial states from the whole panel without a word.
	if (fd.fail_to_open()) vrb.error("Cannot open init-pool file [" + file + "]");
	while (std::getline(fd, buffer)) initializing_samples.insert(buffer);
	if (fd.bad()) vrb.error("Failed to read init-pool file [" + file + "]");
	vrb.bullet("Subset of " + stb.str(initializing_samples.size()) + " samples used for initialization");
	fd.close();
}

void genotype_reader::readSamplesFilePloidy(std::string file) {
	input_file fd(file);
	std::string buffer;
	std::vector<std::string> tokens;
	bool repeated = false;
	// Read as empty, it would make every sample diploid (chrX males too) without a word.
	if (fd.fail_to_open()) vrb.error("Cannot open samples file [" + file + "]");
	samples_file = file;
	for (uint64_t line = 1; std::getline(fd, buffer); line++) {
		const int columns = stb.split(buffer, tokens);
		const std::string where = " at line " + stb.str(line) + " of samples file [" + file + "]";
		if (columns != 2) {
			if (columns == 0 || (columns == 1 && tokens[0].empty()))
				vrb.error("Samples file should contain two columns. Line " + stb.str(line) + " of samples file [" +
						  file + "] is empty");
			vrb.error("Samples file should contain two columns. Sample [" + excerpt(tokens[0]) + "]" + where + " has " +
					  stb.str(columns) + (columns == 1 ? " column" : " columns"));
		}
		auto ploidy = mapPloidy.find(tokens[1]);
		if (ploidy == mapPloidy.end())
			vrb.error("Unrecognized ploidy. Accepted values: [1,2]. Sample [" + excerpt(tokens[0]) + "]" + where +
					  " has ploidy [" + excerpt(tokens[1]) + "]");
		// insert leaves an existing entry alone: with S1 given as 1 and later as 2, S1 stays
		// haploid, and repeats share one warning after the loop.
		if (!samples_ploidy.insert(std::make_pair(tokens[0], ploidy->second)).second) repeated = true;
	}
	if (fd.bad()) vrb.error("Failed to read samples file [" + file + "]");
	if (repeated) vrb.warning("Repeated sample in the file. Kept first instance");
	fd.close();
}

void genotype_reader::readSamples(bcf_srs_t* sr) {
	const bcf_hdr_t* thdr = bcf_sr_get_header(sr, 0);
	n_target_samples = bcf_hdr_nsamples(thdr);
	target_names.clear();
	for (uint64_t j = 0; j < n_target_samples; j++) target_names.push_back(thdr->samples[j]);
	H.target_ploidy.assign(n_target_samples, 2);
	H.target_first_hap.assign(n_target_samples, 0);

	const bcf_hdr_t* rhdr = bcf_sr_get_header(sr, 1);
	n_ref_samples = bcf_hdr_nsamples(rhdr);
	// Records carry GT values for the dropped samples too, so the full count is kept apart for
	// dividing them, while n_ref_samples shrinks to the kept samples below.
	n_panel_samples = n_ref_samples;
	std::unordered_set<std::string> banned;
	if (ban_repeated_sample_names) banned.insert(target_names.begin(), target_names.end());
	std::vector<char*> kept;
	for (uint64_t i = 0; i < n_ref_samples; i++)
		if (!banned.count(rhdr->samples[i])) kept.push_back(rhdr->samples[i]);
	if (kept.empty())
		vrb.error("Number of samples in the reference panel: " + stb.str(n_ref_samples) +
				  ", exclusive samples (not in the target panel): 0");

	// bcf_hdr_subset fills imap with the panel index of each kept sample, -1 for a name it cannot
	// find. With panel A, B, C and B dropped, imap is {0, 2}.
	imap = (int*)std::malloc(kept.size() * sizeof(int));
	errno = 0;
	ref_header = bcf_hdr_subset(rhdr, (int)kept.size(), kept.data(), imap);
	if (!ref_header) call_failed("Error occurred while subsetting samples", errno);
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
	vrb.bullet("#samples = " + stb.str(n_target_haploid + n_target_diploid) + " [" + stb.str(n_target_haploid) +
			   " haploid" + (n_target_haploid == 1 ? "" : "s") + "/ " + stb.str(n_target_diploid) + " diploid" +
			   (n_target_diploid == 1 ? "" : "s") + "]");
}

void genotype_reader::setTargetPloidy() {
	n_target_haploid = n_target_diploid = 0;
	if (samples_ploidy.empty()) {
		n_target_diploid = (int)n_target_samples;
		for (uint64_t j = 0; j < n_target_samples; j++) H.target_first_hap[j] = 2 * (int)j;
	} else {
		for (uint64_t j = 0; j < n_target_samples; j++) {
			// The counts before this sample is added give its first haplotype: ploidies 2, 1, 2
			// start at 0, 2 and 3, five haplotypes in all.
			H.target_first_hap[j] = n_target_haploid + 2 * n_target_diploid;
			auto it = samples_ploidy.find(target_names[j]);
			int ploidy = (it == samples_ploidy.end()) ? 2 : it->second;
			if (ploidy > 1) n_target_diploid++;
			else n_target_haploid++;
			H.target_ploidy[j] = ploidy;
		}
	}
	// Unknown names are ignored, so a file of other samples (or of names in
	// another form) would leave every target diploid unnoticed.
	if (!samples_file.empty() && n_target_samples > 0 &&
		std::none_of(target_names.begin(), target_names.end(),
					 [this](const std::string& name) { return samples_ploidy.count(name) > 0; }))
		vrb.warning("None of the names in samples file [" + samples_file +
					"] is a target sample: every target sample is taken as diploid");
	H.n_target_hap = (uint64_t)n_target_haploid + 2 * (uint64_t)n_target_diploid;
	if (n_target_diploid == 0) H.fploidy = H.max_ploidy = 1;
	else if (n_target_haploid == 0) H.fploidy = H.max_ploidy = 2;
	else {
		// A mix of ploidies is marked by a negative fploidy. max_ploidy is still 2, so
		// readTargetLikelihoods expects three values per sample, haploid ones included.
		H.fploidy = -2;
		H.max_ploidy = 2;
	}
}

void genotype_reader::set_ploidy_ref(piece_reader& w, bcf1_t* rec) {
	int n = get_genotypes(w.panel_hdr, rec, &w.gt_buffer, &w.n_gt_buffer);
	// Values per sample, over the whole panel: 20 values for 10 samples give 2, while 25 leave a
	// remainder and are rejected.
	int c = (n > 0) ? n / (int)n_panel_samples : 0;
	if (n <= 0 || (c != 1 && c != 2) || n % (int)n_panel_samples != 0)
		vrb.error("Max ploidy of the reference panel cannot be set to neither 1 or 2.");
	gt_stride = c;

	n_ref_haploid = n_ref_diploid = 0;
	ploidy_ref.assign(n_ref_samples, 2);
	for (uint64_t i = 0; i < n_ref_samples; i++) {
		if (c == 1 || w.gt_buffer[(size_t)imap[i] * 2 + 1] == bcf_int32_vector_end) ploidy_ref[i] = 1;
		if (ploidy_ref[i] == 1) n_ref_haploid++;
		else n_ref_diploid++;
	}
	H.n_ref_hap = (uint64_t)n_ref_haploid + 2 * (uint64_t)n_ref_diploid;
	// Maps each kept haplotype to its place among the record's GT values: with c = 2, imap {0, 2}
	// and ploidies 2 and 1, it holds 0, 1, 4.
	gt_column.clear();
	for (uint64_t i = 0; i < n_ref_samples; i++)
		for (int k = 0; k < ploidy_ref[i]; k++) gt_column.push_back((uint32_t)imap[i] * (uint32_t)c + (uint32_t)k);
	// True when haplotype h is simply value h, which readReferenceAlleles needs to take
	// fill_contiguous_row; 0, 1, 4 fails at the third haplotype.
	contiguous_columns = true;
	for (size_t h = 0; h < gt_column.size(); h++) contiguous_columns = contiguous_columns && gt_column[h] == h;

	// Reference haplotypes come first, and target samples are numbered after the kept panel
	// samples: panel ploidies 2 and 1 and one diploid target give 0, 0, 1, 2, 2.
	H.hap_to_sample.clear();
	H.hap_to_sample.reserve(H.n_ref_hap + H.n_target_hap);
	for (uint64_t i = 0; i < n_ref_samples; i++) H.hap_to_sample.insert(H.hap_to_sample.end(), ploidy_ref[i], (int)i);
	for (uint64_t j = 0; j < n_target_samples; j++)
		H.hap_to_sample.insert(H.hap_to_sample.end(), H.target_ploidy[j], (int)(n_ref_samples + j));

	// With no init-pool list every reference haplotype is eligible. Otherwise all start as false,
	// and h advances by each sample's ploidy to switch on those of the listed samples.
	H.init_pool.assign(H.n_ref_hap, initializing_samples.empty());
	if (!initializing_samples.empty())
		for (uint64_t i = 0, h = 0; i < n_ref_samples; h += ploidy_ref[i], i++)
			if (initializing_samples.count(ref_header->samples[i]))
				for (int k = 0; k < ploidy_ref[i]; k++) H.init_pool[h + k] = true;
}
