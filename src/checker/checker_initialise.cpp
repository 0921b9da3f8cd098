/*
 * Turns the accepted options into a prepared call_set and feeds it the sets of files. The bins or
 * groups and the sample selection are handed over first; the list is then read into four parallel
 * vectors, where one index means one set, and a single readData call takes them together.
 */
#include "checker.h"

#include "genomic_region.h"
#include "input_file.h"
#include "random_number_generator.h"
#include "string_utils.h"
#include "verbose.h"

void checker::read_files_and_initialise() {
	rng.reseed(options["seed"].as<int>());
	double minPROB = options["minPROB"].as<double>();
	int minDP = options["minDP"].as<int>();
	// check_options accepts exactly one of --bins and --groups, so when one is absent the other
	// can be read.
	if (!options.count("bins")) calls.initialize(options["groups"].as<std::string>(), minPROB, minDP);
	else calls.initialize(options["bins"].as<std::vector<double>>(), minPROB, minDP);
	if (options.count("samples")) calls.setTargets(options["samples"].as<std::string>());

	std::string list = options["input"].as<std::string>();
	vrb.title("Reading list of input files in [" + list + "]");
	input_file fd(list);
	if (fd.fail_to_open()) vrb.error("Cannot open input file: " + list);
	std::vector<std::string> regions, ffrequencies, ftruth, festimated, tokens;
	std::string line, why;
	std::vector<genomic_region> parsed;
	for (unsigned long line_number = 1; std::getline(fd, line); line_number++) {
		// A line that does not give four fields is skipped silently but still counted, so the
		// number in an error message matches the line in the list.
		if (stb.split(line, tokens) != 4) continue;
		// The parse serves only as an early check: its result is not used again, and readData gets
		// the region as text.
		if (!read_region_list(tokens[0], largest_indexed_position, parsed, why))
			vrb.error("Region [" + excerpt(tokens[0]) + "] on line " + stb.str(line_number) + " of [" + list +
					  "]: " + why);
		regions.push_back(tokens[0]);
		ffrequencies.push_back(tokens[1]);
		ftruth.push_back(tokens[2]);
		festimated.push_back(tokens[3]);
	}
	if (regions.empty()) vrb.error("No set of files detected in: " + list);
	vrb.bullet(stb.str(regions.size()) + " sets of files detected");
	calls.readData(ftruth, festimated, ffrequencies, regions, options);
	fd.close();
}
