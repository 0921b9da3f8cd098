#include "caller.h"

#include "genotype_reader.h"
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
}
