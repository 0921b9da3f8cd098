/*
 * Ends a ligation run by reporting its total running time.
 */
#include "ligater.h"

#include "tool_skeleton.h"
#include "verbose.h"

void ligater::write_files_and_finalise() {
	vrb.title("Finalization:");
	print_total_running_time(false);
}
