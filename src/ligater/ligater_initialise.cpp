#include "ligater.h"

#include "record_fields.h"
#include "synced_reader.h"
#include "synced_reader_guard.h"
#include "input_file.h"
#include "random_number_generator.h"
#include "shared_tables.h"
#include "string_utils.h"
#include "verbose.h"

#include <htslib/bgzf.h>

#include <cstdlib>
#include <cstring>

void ligater::read_files_and_initialise() {
	vrb.title("Initialization:");
	rng.reseed(options["seed"].as<int>());

	std::string list = options["input"].as<std::string>();
	vrb.title("Read filenames in [" + list + "]");
	input_file fd(list);
	std::string line;
	while (std::getline(fd, line)) filenames.push_back(line);
	// A compressed list that fails to decompress part-way would lose its last chunks.
	if (!fd.fail_to_open() && fd.bad())
		vrb.error("Failed to read the chunk list [" + list + "]: the file is corrupted or cut short");
	fd.close();
	vrb.bullet("#files = " + stb.str(filenames.size()));
	if (filenames.empty()) vrb.error("No filenames in input file.");

	vrb.title("Initilialize flags");
	nfiles = filenames.size();
	overlap_states.assign(nfiles, 0);
	vrb.bullet("done");
}

namespace {

// The ##FPLOIDY line of a file, the default with a warning when it has none.
ploidy_origin read_file_fploidy(const bcf_hdr_t* hdr, const std::string& filename) {
	ploidy_origin origin = read_fploidy_line(hdr, filename);
	if (!origin.declared)
		vrb.warning("Cannot retrieve FPLOIDY flag in VCF header [" + filename +
					"], used a version of VESTRIX < 1.1.0? Assuming diploid genotypes only [FPLOIDY=2].");
	return origin;
}

// Records of every file are read and written through the first file's header,
// so tags and contigs must carry the same numbers and declarations in both.
bool same_dictionary(const bcf_hdr_t* ref, const bcf_hdr_t* hdr, std::string& key) {
	for (int dict : {BCF_DT_ID, BCF_DT_CTG}) {
		for (int i = 0; i < hdr->n[dict]; i++) {
			const char* k = hdr->id[dict][i].key;
			if (!k) continue;
			key = k;
			if (i >= ref->n[dict] || !ref->id[dict][i].key || strcmp(ref->id[dict][i].key, k) != 0) return false;
			if (dict != BCF_DT_ID) continue;
			for (int hl : {BCF_HL_FLT, BCF_HL_INFO, BCF_HL_FMT})
				if (hdr->id[dict][i].val->info[hl] != ref->id[dict][i].val->info[hl]) return false;
		}
	}
	return true;
}

}  // namespace

bcf_srs_t* ligater::open_chunk_files() {
	int nthreads = options["thread"].as<int>();
	bcf_srs_t* sr = bcf_sr_init();
	bcf_sr_set_opt(sr, BCF_SR_PAIR_LOGIC, BCF_SR_PAIR_EXACT);
	bcf_sr_set_opt(sr, BCF_SR_REQUIRE_IDX);
	if (nthreads > 1) start_reader_threads(sr, nthreads, nfiles, "the chunk files");
	// As for the output index: no htslib pool for a single thread.
	for (int f = 0; f < nfiles; f++) add_reader_building_index(sr, filenames[f], nthreads > 1 ? nthreads : 0);
	return sr;
}

void ligater::check_files_consistency(bcf_srs_t* sr) {
	const bcf_hdr_t* hdr0 = bcf_sr_get_header(sr, 0);
	vrb.bullet("Extract sample IDs");
	nsamples = bcf_hdr_nsamples(hdr0);
	for (int i = 0; i < nsamples; i++) sample_names.push_back(hdr0->samples[i]);

	fploidy_origin = read_file_fploidy(hdr0, filenames[0]);
	fploidy = fploidy_origin.fploidy;
	vrb.bullet("FPLOIDY = " + stb.str(fploidy) + " [" + fploidy_to_msg.at(fploidy) + "]");

	vrb.bullet("Checking samples and FPLOIDY consistency across all input files");
	for (int f = 1; f < nfiles; f++) {
		const bcf_hdr_t* hdr = bcf_sr_get_header(sr, f);
		const int fploidy_f = read_file_fploidy(hdr, filenames[f]).fploidy;
		if (fploidy_f != fploidy)
			vrb.error("Plody format is different across files [" + filenames[0] + "] and [" + filenames[f] +
					  "] fploidy=" + stb.str(fploidy) + " vs " + stb.str(fploidy_f));
		int n = bcf_hdr_nsamples(hdr);
		if (n != nsamples)
			vrb.error("Numbers of samples are different between [" + filenames[0] + "] and [" + filenames[f] +
					  "] n=" + stb.str(nsamples) + " vs " + stb.str(n));
		for (int i = 0; i < nsamples; i++)
			if (sample_names[i] != hdr->samples[i])
				vrb.error("Sample overlap problem between [" + filenames[0] + "] and [" + filenames[f] +
						  "] idx=" + stb.str(i) + " id1=" + excerpt(sample_names[i]) + " / id2=" +
						  excerpt(hdr->samples[i]));
		std::string key;
		if (!same_dictionary(hdr0, hdr, key))
			vrb.error("Header of [" + filenames[f] + "] does not match the header of [" + filenames[0] +
					  "] at [" + excerpt(key) + "]: chunk files must come from one set of phasing runs");
	}
	vrb.bullet("Samples overlap and FPLOIDY are consistent across files.");
}

void ligater::set_ploidies(bcf_srs_t* sr) {
	max_ploidy = std::abs(fploidy);
	ploidy.assign(nsamples, max_ploidy);
	n_haploid = n_diploid = 0;
	if (fploidy == 2) n_diploid = nsamples;
	else if (fploidy == 1) n_haploid = nsamples;
	else {
		// Mixed: a haploid sample carries the vector-end marker in its second GT slot.
		// A guard of its own: the readers are sent back to the first site below.
		synced_reader_guard guard(sr, "");
		if (!guard.next_line()) {
			stop_on_read_error(sr);
			vrb.error("No marker found in files");
		}
		if (nsamples == 0) vrb.error("No sample found.");
		bcf1_t* line = bcf_sr_get_line(sr, 0);
		if (!line)
			vrb.error("The first site is not held by the first listed file [" + filenames[0] +
					  "]: cannot read the sample ploidies of a mixed haploid/diploid file");
		const bcf_hdr_t* hdr0 = bcf_sr_get_header(sr, 0);
		int32_t* gt = nullptr;
		int ngt = 0;
		int n = get_genotypes(hdr0, line, &gt, &ngt);
		const bool read = read_first_record_ploidy(gt, n, ploidy, n_haploid, n_diploid);
		free(gt);
		if (!read)
			vrb.error("Cannot read two GT values per sample at position [" + stb.str(line->pos + 1) + "] in [" +
					  filenames[0] + "]: cannot read the sample ploidies of a mixed haploid/diploid file");
		fploidy_origin.first_site = record_site(hdr0, line);
		// Seeking with no contig does not rewind the readers; the first site's
		// contig at position 0 does.
		std::string contig = bcf_seqname_safe(hdr0, line);
		if (bcf_sr_seek(sr, contig.c_str(), 0) != 0) vrb.error("Cannot go back to the first site of the chunk files");
	}
	diploid_index.clear();
	for (int i = 0; i < nsamples; i++)
		if (ploidy[i] == 2) diploid_index.push_back(i);
	vrb.bullet("#samples = " + stb.str(n_haploid + n_diploid) + " [" + stb.str(n_haploid) + " haploid" +
			   (n_haploid != 1 ? "s" : "") + "/ " + stb.str(n_diploid) + " diploid" + (n_diploid != 1 ? "s" : "") + "]");
}

void ligater::stop_on_read_error(bcf_srs_t* sr) {
	// The reader takes a read error as the end of that file and goes on with
	// the others, which would silently drop the rest of a chunk.
	if (sr->errnum != bcf_read_error && sr->errnum != vcf_parse_error) return;
	for (int f = 0; f < sr->nreaders; f++) {
		BGZF* fp = hts_get_bgzfp(sr->readers[f].file);
		if (fp && fp->errcode) vrb.error("Failed to read the records of [" + filenames[f] + "]: the file is corrupted");
	}
	vrb.error("Failed to read the records of the chunk files listed in [" + options["input"].as<std::string>() +
			  "]: " + bcf_sr_strerror(sr->errnum));
}

void ligater::set_main_iterations(bcf_srs_t* sr) {
	std::string text;
	if (!header_line_value(bcf_sr_get_header(sr, 0), "NMAIN", text)) vrb.error("Cannot retrieve NMAIN flag in VCF header");
	if (!read_whole_int(text, nmain) || nmain < 1 || nmain > 15) vrb.error("NMAIN out of bounds : " + excerpt(text));
	// The output keeps the first file's NMAIN line: a chunk with fewer iterations
	// would leave the others' HS bits at 0 over its stretch.
	for (int f = 1; f < nfiles; f++) {
		std::string text_f;
		int nmain_f = 0;
		bool found = header_line_value(bcf_sr_get_header(sr, f), "NMAIN", text_f);
		if (!found || !read_whole_int(text_f, nmain_f) || nmain_f != nmain)
			vrb.error("Numbers of main iterations are different between [" + filenames[0] + "] and [" + filenames[f] +
					  "] nmain=" + stb.str(nmain) + " vs " + (found ? excerpt(text_f) : "none"));
	}
	switch_flags.assign(nmain * n_diploid, false);
	swap_masks.assign(n_diploid, 0);
	distances.assign(nmain * max_ploidy * n_diploid, 0);
	vrb.bullet("#main_iterations = " + stb.str(nmain));
}
