/*
 * Sets up the samples, cuts the region into pieces that can be read apart, and reports the scan.
 * readSamples takes the names from the two headers, drops repeated panel samples if asked to, and
 * has setTargetPloidy place the target haplotypes. makePieces reads the target's positions once to
 * choose the cuts and each piece's capacity, and piecesText turns a run of pieces back into region
 * text. reportSites only prints counters, so these must be filled first.
 */
#include "genotype_reader.h"

#include "hts_utils.h"
#include "string_utils.h"
#include "verbose.h"

#include <algorithm>
#include <limits>
#include <unordered_set>

void genotype_reader::setTargetPloidy() {
	n_target_haploid = n_target_diploid = 0;
	if (samples_ploidy.empty()) {
		n_target_diploid = (int)n_target_samples;
		for (uint64_t j = 0; j < n_target_samples; j++) H.target_first_hap[j] = 2 * (int)j;
	} else {
		for (uint64_t j = 0; j < n_target_samples; j++) {
			// A haploid sample takes one place and a diploid two: ploidies 1, 2, 2 start at 0, 1
			// and 3. A name not in samples_ploidy counts as diploid.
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

// Divides as floating point, since integers would give 0 for x below total; 3 of 4 gives 75.
static std::string percent_of(uint64_t x, uint64_t total) {
	return stb.str(((double)((float)x / (float)total)) * 100.0);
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
	// Stays at the full panel count, since imap refers to samples by their place in the whole
	// panel.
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
	vrb.bullet("#samples = " + stb.str(n_target_haploid + n_target_diploid) + " [" + stb.str(n_target_haploid) +
			   " haploid" + (n_target_haploid == 1 ? "" : "s") + "/ " + stb.str(n_target_diploid) + " diploid" +
			   (n_target_diploid == 1 ? "" : "s") + "]");
}

// Fewest target records of a piece: below, a thread of its own costs more
// than it saves.
static const uint64_t records_per_piece = 512;

void genotype_reader::makePieces(const std::string& target_file, int threads) {
	bcf_srs_t* sr = openReader({target_file}, region);
	// Only positions are needed here, so unpacking stops before the per-sample fields.
	sr->max_unpack = BCF_UN_STR;
	std::vector<int64_t> positions;
	synced_reader_guard guard(sr, region);
	while (guard.next_line()) positions.push_back(bcf_sr_get_line(sr, 0)->pos);
	if (sr->errnum)
		vrb.error("Failed to read the input files in region [" + region + "]: " + bcf_sr_strerror(sr->errnum));
	bcf_sr_destroy(sr);

	// The region as the synced reader takes it; cut only when it is one
	// stretch of one contig whose name reads back unchanged.
	pieces.clear();
	bcf_sr_regions_t* list = bcf_sr_regions_init(region.c_str(), 0, 0, 1, -2);
	int64_t start = 0, end = 0;
	int stretches = 0;
	if (list) {
		while (bcf_sr_regions_next(list) == 0) {
			contig = list->seq_names[list->iseq];
			start = list->start;
			end = list->end;
			stretches++;
		}
		bcf_sr_regions_destroy(list);
	}
	// Both the threads and the target records cap the count: 1300 records with 4 threads give 1300
	// / 512 = 2 pieces, and 100 records give 1.
	const size_t n = std::min<size_t>(threads > 1 ? (size_t)threads : 1,
									   std::max<size_t>(1, positions.size() / records_per_piece));
	one_stretch = stretches == 1;
	region_start = start;
	region_end = end;
	if (stretches != 1 || contig.find_first_of(":,{}") != std::string::npos || n == 1) {
		pieces.push_back(piece());
		// piecesText takes a negative start as the sign to return the region text itself.
		pieces.back().start = -1;  // the region as given
		pieces.back().end = std::numeric_limits<int64_t>::max();
	} else {
		// The first piece starts with the region, not with the first target record, so that panel
		// sites before that record are covered too.
		std::vector<int64_t> starts = {start};
		for (size_t k = 1; k < n; k++) {
			// Cuts at equal shares of target records, not of bases: 1300 records in 2 pieces are
			// cut at positions[650].
			const int64_t s = positions[k * positions.size() / n];
			// A cut must lie past the one before it, so records at one position stay in one piece;
			// a repeated cut is dropped, leaving fewer than n pieces.
			if (s > starts.back() && s <= end) starts.push_back(s);
		}
		for (size_t k = 0; k < starts.size(); k++) {
			pieces.push_back(piece());
			pieces.back().start = starts[k];
			// Ends are inclusive: starts 0 and 5000 with end 9999 give 0-4999 and 5000-9999, with
			// no gap or overlap.
			pieces.back().end = k + 1 < starts.size() ? starts[k + 1] - 1 : end;
		}
	}
	// Records of the target per piece: no piece holds more kept sites.
	size_t k = 0;
	for (piece& p : pieces) p.capacity = p.first = p.sites = p.in_target = 0;
	// k only moves forward, which relies on positions coming in ascending order; a position past
	// the last end is counted in the last piece.
	for (int64_t pos : positions) {
		while (k + 1 < pieces.size() && pos > pieces[k].end) k++;
		pieces[k].capacity++;
	}
}

// Joins the pieces from first up to but not including last, adding 1 to both ends because region
// text counts from 1: 0-4999 and 5000-9999 on contig c become c:1-5000,c:5001-10000.
std::string genotype_reader::piecesText(size_t first, size_t last) const {
	if (pieces[first].start < 0) return region;
	std::string text;
	for (size_t k = first; k < last; k++)
		text += (k > first ? "," : "") + contig + ":" + std::to_string(pieces[k].start + 1) + "-" +
				std::to_string(pieces[k].end + 1);
	return text;
}

void genotype_reader::reportSites(double scan_seconds) const {
	vrb.bullet("VCF/BCF scanning [Reg=" + region + " / L=" + stb.str(n_variants) + " (Li= " +
			   stb.str(n_variants_in_target) + " (" + percent_of(n_variants_in_target, n_variants) + "%) - Lm= " +
			   stb.str(n_variants_ref_only) + " (" + percent_of(n_variants_ref_only, n_variants) + "%))] (" +
			   stb.str(scan_seconds, 2) + "s)");
	if (n_variants_ref_only > 0)
		vrb.warning("There are variants of the reference panel with no genotype likelihood in the target dataset. "
					"Please compute the likelihoods at all variants in the reference panel in order to use all the "
					"information of the sequencing reads.");
	vrb.bullet("VCF/BCF scanning [Nm=" + stb.str(n_target_samples) + " (Nmh=" + stb.str(n_target_haploid) +
			   " - Nmd=" + stb.str(n_target_diploid) + ")" + " / Nr=" + stb.str(n_ref_samples) + " (Nrh=" +
			   stb.str(n_ref_haploid) + " - Nrd=" + stb.str(n_ref_diploid) + ")" + "]");
}
