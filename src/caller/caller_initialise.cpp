#include "caller.h"

#include "conditioning_set.h"
#include "diplotype_hmm.h"
#include "genotype_reader.h"
#include "haplotype_hmm.h"
#include "gmap_reader.h"
#include "random_number_generator.h"
#include "string_utils.h"
#include "verbose.h"

void caller::read_files_and_initialise() {
	vrb.title("Initialization:");
	rng.reseed(options["seed"].as<int>());

	const int nthreads = options["thread"].as<int>();
	if (nthreads > 1) {
		i_worker = 0;
		i_job = 0;
		workers = std::vector<pthread_t>(nthreads);
		pthread_mutex_init(&worker_mutex, NULL);
	}

	buildCoordinates();

	{
		genotype_reader readerGT(H, G, V, input_region, options.count("impute-reference-only-variants") > 0,
								 options.count("input-GL") > 0, options.count("ban-repeated-sample-names") > 0);
		if (options.count("init-pool")) readerGT.readInitializingSamples(options["init-pool"].as<std::string>());
		if (options.count("samples-file")) readerGT.readSamplesFilePloidy(options["samples-file"].as<std::string>());
		readerGT.readGenotypes(options["input"].as<std::string>(), options["reference"].as<std::string>(), nthreads);
	}

	if (options.count("map")) {
		gmap_reader readerGM;
		readerGM.readGeneticMapFile(options["map"].as<std::string>());
		V.setGeneticMap(readerGM);
	} else V.setGeneticMap();
	vrb.bullet("Region spans " + stb.str((unsigned int)V.length()) + " bp and " + stb.str(V.lengthcM(), 2) + " cM");

	const size_t n_entries = 2 * H.n_site;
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
		haplotype_hmms[t] = new haplotype_hmm(*conditioning_sets[t]);
		if (diploids) diplotype_hmms[t] = new diplotype_hmm(*conditioning_sets[t]);
	}
	if (nthreads > 1) seedWorkerGenerators(nthreads);

	H.initPositionalBurrowWheelerTransform(options["pbwt-depth"].as<int>(), options["pbwt-modulo"].as<int>());
	// Longer minor-allele lists than a selection of --init-states states reads
	// (conditioning_set::compact) are not kept.
	const int K = options["init-states"].as<int>();
	H.minor_cap = K > 0 ? (uint64_t)K / 4 + 8 : H.n_hap;
}

// Workers must not share a generator: each gets two of its own, seeded from
// --seed and its number through a 64-bit mix, so that neighbouring seeds and
// worker numbers give unrelated streams.
void caller::seedWorkerGenerators(int nthreads) {
	auto mix = [](uint64_t x) {
		x += 0x9E3779B97F4A7C15ull;
		x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
		x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
		return x ^ (x >> 31);
	};
	const uint64_t seed = (uint32_t)options["seed"].as<int>();
	worker_rngs.assign(nthreads, random_number_generator());
	worker_shuffles.assign(nthreads, std::mt19937());
	for (int t = 0; t < nthreads; t++) {
		const uint64_t k = mix((seed << 20) ^ (uint64_t)t);
		worker_rngs[t].reseed_unsigned((uint32_t)k);
		worker_shuffles[t].seed((uint32_t)(k >> 32));
		std::mt19937* shuffle = &worker_shuffles[t];
		// Same range as the C library's rand.
		conditioning_sets[t]->draw = [shuffle]() { return (int)((*shuffle)() >> 1); };
	}
}
