/*
 * Turns parsed options into a run ready to phase: it seeds the generator, fixes the region, reads
 * genotypes and map, then builds one set of work arrays and model objects per thread. The order
 * matters, because the reader needs the region set by buildCoordinates, and the arrays and models
 * are sized from the sites read.
 */
#include "caller.h"

#include "conditioning_set.h"
#include "contig_names.h"
#include "diplotype_hmm.h"
#include "genotype_reader.h"
#include "haplotype_hmm.h"
#include "gmap_reader.h"
#include "random_number_generator.h"
#include "string_utils.h"
#include "verbose.h"

#include <algorithm>

void caller::read_files_and_initialise() {
	vrb.title("Initialization:");
	rng.reseed(options["seed"].as<int>());

	const int nthreads = options["thread"].as<int>();

	buildCoordinates();

	{
		// The pool and ploidy files are read before the genotypes. The block destroys the reader
		// before the per-thread arrays are allocated.
		genotype_reader readerGT(H, G, V, input_region, options.count("impute-reference-only-variants") > 0,
								 options.count("input-GL") > 0, options.count("ban-repeated-sample-names") > 0);
		if (options.count("init-pool")) readerGT.readInitializingSamples(options["init-pool"].as<std::string>());
		if (options.count("samples-file")) readerGT.readSamplesFilePloidy(options["samples-file"].as<std::string>());
		readerGT.readGenotypes(options["input"].as<std::string>(), options["reference"].as<std::string>(), nthreads);
	}

	if (options.count("map")) {
		gmap_reader readerGM;
		const std::string map = options["map"].as<std::string>();
		readerGM.readGeneticMapFile(map);
		if (!readerGM.namesContig(chrom))
			vrb.error("Genetic map file [" + map + "] has no point on contig [" + chrom +
					  "] of the region: its chromosome column names [" + contig_list(readerGM.contigs) + "]");
		V.setGeneticMap(readerGM);
	} else V.setGeneticMap();
	vrb.bullet("Region spans " + stb.str((unsigned int)V.length()) + " bp and " + stb.str(V.lengthcM(), 2) + " cM");
	checkSelectionSites();

	const size_t n_entries = 2 * H.n_site;
	// When all samples are haploid, HP1 and diplotype_hmms stay empty; phase_individual uses them
	// only for a ploidy above 1.
	const bool diploids = H.max_ploidy > 1;
	HP0.assign(nthreads, std::vector<float>(n_entries, 0.0f));
	if (diploids) HP1.assign(nthreads, std::vector<float>(n_entries, 0.0f));
	HLK.assign(nthreads, std::vector<float>(n_entries, 0.0f));

	haplotype_hmms.assign(nthreads, nullptr);
	if (diploids) diplotype_hmms.assign(nthreads, nullptr);
	conditioning_sets.assign(nthreads, nullptr);
	for (int t = 0; t < nthreads; t++) {
		conditioning_sets[t] =
			new conditioning_set(V, H, (uint32_t)H.n_hap, (uint32_t)V.size(), options["ne"].as<int>(), 1e-4f, 0.9999f);
		// Set 0 is built first, so the later sets can share from it.
		if (t > 0) conditioning_sets[t]->sharePositions(*conditioning_sets[0]);
		haplotype_hmms[t] = new haplotype_hmm(*conditioning_sets[t]);
		if (diploids) diplotype_hmms[t] = new diplotype_hmm(*conditioning_sets[t]);
	}
	bindSampleGenerators(nthreads);

	H.initPositionalBurrowWheelerTransform(options["pbwt-depth"].as<int>(), options["pbwt-modulo"].as<int>());
	// Longer minor-allele lists than a selection of --init-states states reads
	// (conditioning_set::compact) are not kept.
	const int K = options["init-states"].as<int>();
	// With K = 1000 the cap is 1000 / 4 + 8 = 258; a K of 0 or less sets it to the number of
	// haplotypes.
	H.row_sources.minor_cap = K > 0 ? (uint64_t)K / 4 + 8 : H.n_hap;
}

void caller::bindSampleGenerators(int nthreads) {
	// The lambdas keep pointers into sample_rngs, so the vector must not be resized afterwards
	// without binding again. The conditioning sets must already exist.
	sample_rngs.assign(nthreads, random_number_generator());
	for (int t = 0; t < nthreads; t++) {
		random_number_generator* R = &sample_rngs[t];
		conditioning_sets[t]->draw = [R]() { return R->shuffle_int(); };
	}
}

// Each PBWT pass selects neighbours at the sites l with (offset + l) a
// multiple of --pbwt-modulo, the offset drawn below the modulo: fewer sites
// than the modulo leave some draws without a selection site, and every
// sample without a conditioning state.
void caller::checkSelectionSites() {
	const int modulo = options["pbwt-modulo"].as<int>();
	const bool passes = std::max(options["burnin"].as<int>(), 0) + std::max(options["main"].as<int>(), 0) > 0;
	// With modulo 8, offset 1 and 5 sites, the first match would be l = 7, past the last site 4.
	// Eight sites always hold one match.
	if (passes && H.n_site < (uint64_t)modulo)
		vrb.error("Region [" + input_region + "] holds " + stb.str(H.n_site) +
				  " variants, too few to phase: conditioning haplotypes are selected every " + stb.str(modulo) +
				  " variants (--pbwt-modulo), so " + stb.str(modulo) + " variants at least are needed");
}
