#include "chunker.h"

#include "genomic_region.h"
#include "synced_reader.h"
#include "synced_reader_guard.h"
#include "string_utils.h"
#include "timer.h"
#include "verbose.h"

#include <htslib/synced_bcf_reader.h>

#include <cstdint>

void chunker::readData(std::string input, std::string region, int nthreads) {
	tac.mark();
	vrb.title("Reading input files");
	vrb.bullet("Main      : [" + input + "]");

	bcf_srs_t* sr = bcf_sr_init();
	sr->collapse = COLLAPSE_NONE;
	sr->require_index = 1;
	if (nthreads > 1) start_reader_threads(sr, nthreads, 1, "[" + input + "]");
	const std::string regions = set_region_option(sr, region, input);
	if (!add_reader(sr, input)) {
		const bool no_index = sr->errnum == idx_load_failed;
		bcf_sr_destroy(sr);
		if (no_index) vrb.error("Failed to load index of the file: " + input);
		vrb.error("Failed to open file: " + input);
	}

	const bcf_hdr_t* hdr = bcf_sr_get_header(sr, 0);
	// A region naming no contig of the file is told by the count of its markers.
	check_region_contigs(sr, hdr, region, input, false);
	unsigned int n_variants = 0;
	int first_rid = -1;
	synced_reader_guard guard(sr, regions);
	while (guard.next_line()) {
		bcf1_t* line = bcf_sr_get_line(sr, 0);
		if (line->n_allele != 2) continue;
		bcf_unpack(line, BCF_UN_STR);
		// Windows are cut along one position axis: records of a second contig
		// would interleave with the first and give meaningless regions.
		if (first_rid < 0) first_rid = line->rid;
		else if (line->rid != first_rid)
			vrb.error("Region [" + region + "] of [" + input + "] holds records of several contigs (" +
					  excerpt(bcf_hdr_id2name(hdr, first_rid)) + ", " +
					  excerpt(bcf_hdr_id2name(hdr, line->rid)) + "): split one contig at a time");
		chromosome = bcf_hdr_id2name(hdr, line->rid);
		if (line->pos + 1 > INT32_MAX)
			vrb.error("Position " + stb.str(line->pos + 1) + " of [" + input + "] exceeds the 32-bit range");
		positions.push_back((int)(line->pos + 1));
		n_variants++;
	}
	// A read error also ends the loop: a truncated file must not pass for a short region.
	if (sr->errnum)
		vrb.error("Failed to read [" + input + "] in region [" + region + "]: " + bcf_sr_strerror(sr->errnum));
	bcf_sr_destroy(sr);
	vrb.bullet("#variants = " + stb.str(n_variants) + " (" + stb.str(tac.seconds_since_mark(), 2) + "s)");
}
