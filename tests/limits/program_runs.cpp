/*
 * Simulates one small chr20 data set, phases it and derives the other programs' inputs from the
 * result, so the steps of the setup must run in that order. A case holds arguments only; running
 * it fills in a folder and hands the command to bash. The folder is then read back into a map
 * keyed by bare file name, so that two runs in different folders can be compared with ==.
 */
#include "program_runs.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>

namespace program_runs {

std::vector<program_case> every_program(const e2e::scratch_dir& dir) {
	const e2e::simulated sim = e2e::simulate(dir, "--reference-samples 60 --target-samples 6 --sites 400 "
	                                              "--length 200000 --depth 2 --seed 21");
	EXPECT_EQ(sim.exit_code, 0) << sim.out << sim.err;
	const std::string phased = dir.path("phased.bcf");
	// The phased file and its index come before the lists below, which name it as the input of the
	// later programs.
	const e2e::result ph = e2e::phase(sim, phased, e2e::phase_options("chr20:1-200000", "", {"--seed", "3"}));
	EXPECT_EQ(ph.exit_code, 0) << ph.out;
	EXPECT_EQ(e2e::shell("bcftools index -f '" + phased + "'").exit_code, 0);
	e2e::write_file(dir.path("chunks.txt"), phased + "\n");
	e2e::write_file(dir.path("conc.txt"), "chr20 " + phased + " " + sim.truth + " " + phased + "\n");
	e2e::write_file(dir.path("stats.txt"), "chr20 " + phased + "\n");
	// The array program calls genotypes from PL and DP into a GT the header must declare.
	const std::string calls = dir.path("calls.bcf");
	// sed puts the declaration just before the #CHROM line, as header lines must precede the
	// column line. The query then writes one CHROM:POS per record, the form in which the sites are
	// passed on.
	EXPECT_EQ(e2e::shell("bcftools view '" + sim.target + "' | sed '/^#CHROM/i ##FORMAT=<ID=GT,Number=1,Type=String,"
	                     "Description=\"Genotype\">' | bcftools view -Ob -o '" + calls + "' && bcftools index '" +
	                     calls + "' && bcftools query -f '%CHROM:%POS\\n' '" + calls + "' > '" + dir.path("sites.txt") + "'")
	              .exit_code,
	          0);
	// Sees every failure recorded so far in the running test, so the checks above need not return
	// one by one.
	if (::testing::Test::HasFailure()) return {};
	return {
	    {"VESTRIX_phase", {"--input", sim.target, "--reference", sim.reference, "--map", sim.map, "--input-region",
	                       "chr20:1-200000", "--output-region", "chr20:1-200000", "--seed", "3", "--thread", "4",
	                       "--output", "OUT/p.bcf"}},
	    {"VESTRIX_chunk", {"--input", sim.reference, "--region", "chr20", "--thread", "4", "--output", "OUT/c.txt"}},
	    {"VESTRIX_ligate", {"--input", dir.path("chunks.txt"), "--thread", "4", "--output", "OUT/l.bcf"}},
	    {"VESTRIX_sample", {"--input", phased, "--solve", "--thread", "4", "--output", "OUT/s.vcf.gz"}},
	    {"VESTRIX_concordance", {"--input", dir.path("conc.txt"), "--output", "OUT/conc", "--gt-validation", "--af-tag",
	                             "RAF", "--minDP", "0", "--minPROB", "0.9", "--thread", "4", "--bins", "0", "0.05",
	                             "0.5"}},
	    {"VESTRIX_stats", {"--input", dir.path("stats.txt"), "--output", "OUT/qc"}},
	    {"VESTRIX_snparray", {"--input", calls, "--sites", dir.path("sites.txt"), "--region", "chr20", "--minPROB",
	                          "0.9", "--minDP", "1", "--minMIS", "1", "--output", "OUT/a.bcf"}},
	};
}

e2e::result run_in(const std::string& folder, const program_case& c, long limit, const std::vector<std::string>& env) {
	// Makes one level only: the parent of folder must exist.
	mkdir(folder.c_str(), 0755);
	// Works on a copy, so the same case can run again in another folder: with folder d/x,
	// OUT/p.bcf becomes d/x/p.bcf. Only a leading OUT/ is replaced.
	std::vector<std::string> args = c.args;
	for (std::string& a : args)
		if (a.rfind("OUT/", 0) == 0) a = folder + "/" + a.substr(4);
	// The limit is set in the shell and inherited through exec by timeout, env and the program.
	// The word sh becomes $0 and the words after it "$@", so arguments with spaces need no
	// quoting.
	const std::string ulimit = limit ? "ulimit -v " + std::to_string(limit) + " && " : "";
	// env (not the shell) sets the environment: a preloaded allocator serves the program alone.
	std::vector<std::string> words = {"-c", ulimit + "exec timeout 300 env \"$@\"", "sh"};
	// The settings must precede the program: env takes the first word without = as the command to
	// run.
	words.insert(words.end(), env.begin(), env.end());
	words.push_back(e2e::program_path(c.program));
	words.insert(words.end(), args.begin(), args.end());
	return e2e::run("/bin/bash", words);
}

std::vector<std::string> files_in(const std::string& folder) {
	std::vector<std::string> names;
	// A folder that cannot be opened gives the same empty list as an empty one.
	if (DIR* d = opendir(folder.c_str())) {
		while (dirent* e = readdir(d))
			if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.push_back(e->d_name);
		closedir(d);
	}
	// readdir promises no order; sorting lets callers compare lists directly.
	std::sort(names.begin(), names.end());
	return names;
}

namespace {

std::string content(const std::string& file) {
	auto ends = [&](const std::string& s) {
		return file.size() > s.size() && file.compare(file.size() - s.size(), s.size(), s) == 0;
	};
	// A constant stands for the bytes, so comparing two runs asks only whether both have the
	// index.
	if (ends(".csi")) return "index";
	if (ends(".bcf") || ends(".vcf.gz")) return e2e::shell("bcftools view -H '" + file + "'").out;
	return e2e::read_file(file);
}

}  // namespace

std::map<std::string, std::string> outputs_in(const std::string& folder) {
	std::map<std::string, std::string> outputs;
	for (const std::string& name : files_in(folder)) outputs[name] = content(folder + "/" + name);
	return outputs;
}

}  // namespace program_runs
