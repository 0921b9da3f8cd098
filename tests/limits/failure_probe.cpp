// A program that makes an output, a temporary folder with a file and a log,
// then fails the way its first argument says: for testing how each way of
// failing ends a run.
#include "output_file.h"
#include "program_start.h"
#include "run_files.h"
#include "staged_file.h"
#include "verbose.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <new>
#include <string>
#include <thread>

int main(int argc, char** argv) {
	start_program();
	if (argc != 3) return 2;
	const std::string how = argv[1], folder = argv[2];
	if (!vrb.open_log(folder + "/run.log")) return 2;
	vrb.title("Probing");
	output_file out(folder + "/out.txt");
	if (out.fail_to_open()) return 2;
	out << "cut" << std::flush;
	const std::string tmp = folder + "/tmp";
	register_run_file(tmp, run_file_kind::temporary_folder);
	if (mkdir(tmp.c_str(), 0755) != 0) return 2;
	register_run_file(tmp + "/0.csi", run_file_kind::temporary_file);
	if (FILE* index = fopen((tmp + "/0.csi").c_str(), "w")) fclose(index);
	if (how == "wait") {
		std::cout << "ready" << std::endl;
		for (;;) pause();
	}
	if (how == "error") vrb.error("Probe failed");
	if (how == "bad_alloc") std::thread([] { throw std::bad_alloc(); }).join();
	if (how == "library_exit") {
		// As htslib ends the process when it cannot grow a buffer.
		errno = ENOMEM;
		exit(1);
	}
	if (how == "crash_without_memory") {
		errno = ENOMEM;
		raise(SIGSEGV);
	}
	if (how == "crash") {
		errno = 0;
		raise(SIGSEGV);
	}
	close_written_file(out, folder + "/out.txt");
	publish_outputs();
	return 0;
}
