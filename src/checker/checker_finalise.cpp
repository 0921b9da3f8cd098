/*
 * Writes the reports under the output prefix and publishes them only once all are written.
 */
#include "checker.h"

#include "verbose.h"
#include "staged_file.h"

void checker::write_files_and_finalise() {
	vrb.title("Finalization:");
	calls.writeData(options["output"].as<std::string>());
	publish_outputs();
	print_total_running_time(false);
}
