#include "caller.h"

#include "verbose.h"

caller::caller()
	: input_start(0), input_stop(0), output_start(0), output_stop(0), i_worker(0), i_job(0), iteration_type(0) {}

caller::~caller() {
	// Per-thread model objects are released here once they exist (per-thread set-up).
}

void caller::phase(std::vector<std::string>& args) {
	declare_options();
	parse_command_line(args);
	check_options();
	verbose_files();
	verbose_options();
	read_files_and_initialise();
	phase_loop();
	write_files_and_finalise();
}

// Seams for the iterations and the writer, replaced when those steps are built.
void caller::phase_loop() { vrb.error("Phasing is not built yet: the run stops after reading the input files"); }

void caller::write_files_and_finalise() {}
