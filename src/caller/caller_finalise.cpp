/*
 * Writes the output region's phased genotypes once phase_loop has finalised them, and publishes
 * the outputs only after writeGenotypes has returned.
 */
#include "caller.h"

#include "genotype_writer.h"
#include "staged_file.h"
#include "string_utils.h"
#include "timer.h"
#include "verbose.h"

void caller::write_files_and_finalise() {
	vrb.title("Finalization:");
	const int nthreads = options["thread"].as<int>();
	genotype_writer writer(H, G, V);
	writer.writeGenotypes(options["output"].as<std::string>(), output_start, output_stop, options["main"].as<int>(),
						  nthreads);
	publish_outputs();
	vrb.bullet("Total running time = " + stb.str(tac.seconds_since_start()) + " seconds");
}
