/*
 * Drives the whole read of a target file and a reference panel over one region. readGenotypes cuts
 * the region into pieces, sizes them, allocates from the first kept site, fills the pieces and
 * gathers them. A threaded pass that is abandoned is repeated as one piece on one thread.
 * openReader and keptLine are shared by the passes, so that they see the same records and keep the
 * same sites.
 */
#include "genotype_reader.h"

#include "contig_names.h"
#include "synced_reader.h"
#include "string_utils.h"
#include "timer.h"
#include "verbose.h"


#include <algorithm>
#include <cstdlib>

genotype_reader::genotype_reader(haplotype_set& H, genotype_set& G, variant_map& V, const std::string& region,
								 bool impute_reference_only_variants, bool input_GL, bool ban_repeated_sample_names)
	: H(H), G(G), V(V), region(region), impute_reference_only_variants(impute_reference_only_variants),
	  input_GL(input_GL), ban_repeated_sample_names(ban_repeated_sample_names), n_target_haploid(0),
	  n_target_diploid(0), ref_header(NULL), imap(NULL), n_variants(0), n_variants_in_target(0),
	  n_variants_ref_only(0), n_target_samples(0), n_ref_samples(0), one_stretch(false), region_start(0),
	  region_end(0), n_panel_samples(0), gt_stride(0), contiguous_columns(false), n_ref_haploid(0), n_ref_diploid(0),
	  capacity(0), sites_read(0), doubted(false) {}

genotype_reader::~genotype_reader() {
	// Only reached when the header was not released by readGenotypes.
	if (ref_header) bcf_hdr_destroy(ref_header);
	// NULL after a completed readGenotypes, which makes this a no-op then.
	std::free(imap);
	n_variants = n_variants_in_target = n_variants_ref_only = n_target_samples = n_ref_samples = 0;
}

// The buffers belong to one piece_reader, so threads reading side by side never share them.
genotype_reader::piece_reader::~piece_reader() {
	std::free(gt_buffer);
	std::free(pl_buffer);
	std::free(gl_buffer);
}

// The regions argument says where to jump and may list several pieces, while the member region
// stays the filter on positions. Readers are numbered in the order of names.
bcf_srs_t* genotype_reader::openReader(const std::vector<std::string>& names, const std::string& regions) {
	bcf_srs_t* sr = bcf_sr_init();
	if (!sr) vrb.error("Error reading input files");
	// Released before a fatal error: nothing would hold it any more.
	auto fail = [sr](const std::string& message) {
		bcf_sr_destroy(sr);
		vrb.error(message);
	};
	// Records of the two files pair up only when their alleles match exactly, not by position
	// alone.
	sr->collapse = COLLAPSE_NONE;
	sr->require_index = 1;
	// Records by their POS alone, as the targets take them: a record is read
	// in the one piece holding its POS, never again in the next.
	bcf_sr_set_opt(sr, BCF_SR_REGIONS_OVERLAP, 0);
	// htslib wants regions and targets set before the first reader is added.
	if (bcf_sr_set_regions(sr, regions.c_str(), 0) == -1)
		fail("Impossible to jump to region [" + region + "] in [" + names[0] + "]");
	if (bcf_sr_set_targets(sr, region.c_str(), 0, 0) == -1)
		fail("Impossible to set target region [" + region + "] in [" + names[0] + "]");
	for (const std::string& file : names)
		if (!add_reader(sr, file)) {
			if (sr->errnum == idx_load_failed) fail("Failed to load index of the file: " + file);
			fail("Failed to open file: " + file);
		}
	return sr;
}

// Opens the files once more to tell a contig missing from an index apart from a region that merely
// has no usable site.
void genotype_reader::failNoVariants() {
	const std::string message = "No variants to be imputed in files";
	// Cut at the last colon, since contig names may contain colons: "chr20:1-5000" gives "chr20".
	// Without a colon, rfind returns npos and the whole text is taken.
	const std::string contig = region.substr(0, region.rfind(':'));
	bcf_srs_t* sr = openReader(files, region);
	std::string absent;
	for (int i = 0; i < sr->nreaders; i++) {
		const std::vector<std::string> held = indexed_contigs(&sr->readers[i]);
		if (std::find(held.begin(), held.end(), contig) != held.end()) continue;
		absent += std::string(absent.empty() ? "" : " and from") + " [" + files[i] + "] (which holds " +
				  (held.empty() ? std::string("no record") : contig_list(held)) + ")";
	}
	bcf_sr_destroy(sr);
	// Relies on vrb.error ending the run; the longer message is for an absent contig only.
	if (absent.empty()) vrb.error(message);
	vrb.error(message + ": contig [" + contig + "] of the region is absent from" + absent);
}

// A line counts when the panel has a biallelic record on it and, unless
// reference-only sites are imputed, the target has a record paired with it.
bool genotype_reader::keptLine(bcf_srs_t* sr) const {
	// Must come first: bcf_sr_get_line gives NULL when the panel has no record on this line.
	if (!bcf_sr_has_line(sr, 1)) return false;
	if (bcf_sr_get_line(sr, 1)->n_allele != 2) return false;
	return bcf_sr_has_line(sr, 0) || impute_reference_only_variants;
}

void genotype_reader::readGenotypes(std::string target_file, std::string reference_file, int threads) {
	vrb.pending("  * VCF/BCF scanning");
	tac.mark();
	// This order is relied on throughout: reader 0 is the target, reader 1 the panel.
	files = {target_file, reference_file};
	bcf_srs_t* sr = openReader(files, region);
	readSamples(sr);
	bcf_sr_destroy(sr);
	makePieces(target_file, threads);
	// Target records do not bound the number of panel-only sites, so these have to be counted in a
	// pass of their own.
	if (impute_reference_only_variants) {
		if (!readAllPieces(false, threads)) {
			readAsOnePiece(false);
			// One piece on one thread uses neither the stream checks nor htslib's threads, so this
			// pass is not abandoned in its turn.
			readAllPieces(false, 1);
		}
		for (piece& p : pieces) p.capacity = p.sites;
	}
	capacity = 0;
	for (piece& p : pieces) {
		// Each piece gets its own range of rows, so threads can fill them without waiting:
		// capacities 600 and 500 give first 0 and 600, and a total of 1100.
		p.first = capacity;
		capacity += p.capacity;
	}
	if (capacity == 0) failNoVariants();
	const double scan_seconds = tac.seconds_since_mark();

	tac.mark();
	vrb.pending("  * VCF/BCF parsing");
	// Has to precede the filling pass, which writes straight into the containers allocated here.
	readFirstSite(threads);
	if (!readAllPieces(true, threads)) {
		// Also zeroes the rows and likelihoods, as the abandoned pass may have left bits that
		// filling would not clear.
		readAsOnePiece(true);
		readAllPieces(true, 1);
	}
	// Sets the final site counts that reportSites prints.
	gatherSites(threads);
	reportSites(scan_seconds);
	warnThreeValues();
	vrb.bullet("VCF/BCF parsing done (" + stb.str(tac.seconds_since_mark(), 2) + "s)");

	bcf_hdr_destroy(ref_header);
	// Reset so that the destructor does not release it a second time.
	ref_header = NULL;
	std::free(imap);
	imap = NULL;
}

// Needs a total above zero; gatherSites has already stopped the run when no site was kept. For
// example, 3 of 4 gives 75.
static std::string percent_of(uint64_t x, uint64_t total) {
	return stb.str(((double)((float)x / (float)total)) * 100.0);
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
