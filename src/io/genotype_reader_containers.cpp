/*
 * Sizes the genotype and haplotype containers before the filling pass and settles them after it.
 * readFirstSite finds the first kept site, takes the reference ploidy from it and allocates for
 * capacity sites, which may be more than are kept. Once the pieces are filled, gatherSites adds up
 * their counts, closes the gaps between them and hands their variants to V in region order.
 */
#include "genotype_reader.h"

#include "synced_reader_guard.h"
#include "thread_team.h"
#include "verbose.h"

#include <algorithm>

void genotype_reader::allocateGenotypes(uint64_t sites, int threads) {
	for (uint64_t j = 0; j < n_target_samples; j++) {
		genotype* g = new genotype(target_names[j], (int)j, (int)sites, H.target_ploidy[j], H.target_first_hap[j]);
		g->allocate();
		G.genotypes.push_back(g);
	}
	G.n_site = (int)sites;
	G.n_samples = (int)n_target_samples;
	G.n_target_hap = (int)H.n_target_hap;
	H.n_site = sites;
	H.n_hap = H.n_ref_hap + H.n_target_hap;
	// Comes last because the site and haplotype counts set just above must be in place when the
	// matrix is allocated.
	H.allocateMatrix(threads);
}

void genotype_reader::readFirstSite(int threads) {
	piece_reader w(0, pieces.size());
	// Read as one reader reads the region, with whatever thread count.
	const std::string text = region;
	bcf_srs_t* sr = openReader(files, text);
	sr->max_unpack = BCF_UN_FMT;
	w.target_hdr = bcf_sr_get_header(sr, 0);
	w.panel_hdr = bcf_sr_get_header(sr, 1);
	bool found = false;
	{
		synced_reader_guard guard(sr, text);
		while (!found && guard.next_line()) found = keptLine(sr);
	}
	// Tested before found, so that a read error is not reported as a region without variants.
	if (sr->errnum)
		vrb.error("Failed to read the input files in region [" + region + "]: " + bcf_sr_strerror(sr->errnum));
	if (!found) failNoVariants();
	set_ploidy_ref(w, bcf_sr_get_line(sr, 1));
	allocateGenotypes(capacity, threads);
	bcf_sr_destroy(sr);
}

void genotype_reader::gatherSites(int threads) {
	n_variants = n_variants_in_target = 0;
	for (const piece& p : pieces) {
		// With reference-only sites the capacity is an exact count from the first pass. Otherwise
		// it counts target records, and fewer kept sites are normal.
		if (impute_reference_only_variants && p.sites != p.capacity)
			vrb.error("The input files changed while being read (fewer sites than counted)");
		n_variants += p.sites;
		n_variants_in_target += p.in_target;
	}
	if (n_variants == 0) failNoVariants();
	n_variants_ref_only = n_variants - n_variants_in_target;

	if (n_variants < capacity) {
		// Rows and likelihoods move to containers of the exact size, pieces end to end.
		std::vector<unsigned char> rows;
		rows.swap(H.hap_matrix);
		H.n_site = n_variants;
		const uint64_t row_bytes = H.row_bits >> 3;
		H.allocateMatrix(threads);
		// Prefix sums of the sites kept. Pieces with capacities 600 and 500 that kept 400 and 450
		// sites start at rows 0 and 600 before, and at 0 and 400 after, 850 rows in all.
		std::vector<uint64_t> to(pieces.size() + 1, 0);
		for (size_t k = 0; k < pieces.size(); k++) to[k + 1] = to[k] + pieces[k].sites;
		// Each thread the rows of a piece or more.
		thread_team team((int)std::max<size_t>(1, std::min<size_t>(threads > 1 ? (size_t)threads : 1, pieces.size())));
		const size_t members = (size_t)team.size();
		team.run([&](int m) {
			// Member m takes pieces m, m + members and so on; their target rows never overlap, so
			// no lock is needed.
			for (size_t k = (size_t)m; k < pieces.size(); k += members) {
				const piece& p = pieces[k];
				std::copy(rows.begin() + p.first * row_bytes, rows.begin() + (p.first + p.sites) * row_bytes,
						  H.hap_matrix.begin() + to[k] * row_bytes);
			}
		});
		// Swapping with a temporary releases the old matrix now, before the likelihoods are
		// copied; clear() would keep its memory.
		std::vector<unsigned char>().swap(rows);
		uint64_t to_row = 0;
		for (genotype*& g : G.genotypes) {
			genotype* exact = new genotype(g->name, g->index, (int)n_variants, g->ploidy, g->first_hap);
			exact->allocate();
			const uint64_t bytes = (uint64_t)g->ploidy + 1;
			to_row = 0;
			for (const piece& p : pieces) {
				std::copy(g->likelihoods.begin() + p.first * bytes, g->likelihoods.begin() + (p.first + p.sites) * bytes,
						  exact->likelihoods.begin() + to_row * bytes);
				to_row += p.sites;
			}
			delete g;
			// g refers to the slot in G.genotypes, so the samples keep their order, and only one
			// sample at a time is held twice.
			g = exact;
		}
		G.n_site = (int)n_variants;
	}
	uint64_t site = 0;
	for (piece& p : pieces) {
		for (variant* v : p.variants) {
			// Numbered afresh across pieces, so that idx matches the row after compaction.
			v->idx = (int)site++;
			V.push(v);
		}
		std::vector<variant*>().swap(p.variants);
	}
}
