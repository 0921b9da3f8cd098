/*
 * Closes a run by printing a title and the total running time.
 */
#include "sampler.h"

#include "verbose.h"

void sampler::write_files_and_finalise() {
	vrb.title("Finalization:");
	print_total_running_time(false);
}
