#include "checker.h"

#include "verbose.h"

void checker::write_files_and_finalise() {
	vrb.title("Finalization:");
	calls.writeData(options["output"].as<std::string>());
	print_total_running_time(false);
}
