// Every program under an address-space limit (ulimit -v), from the smallest
// that lets it start up to one where it succeeds: either a complete output,
// or exit code 1 with an ERROR naming what ran out and no file left under the
// output's name; never a signal, an abort or a hang.
#include "e2e.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <map>

namespace {

// The files of a folder, by name.
std::vector<std::string> files_in(const std::string& folder) {
	std::vector<std::string> names;
	if (DIR* d = opendir(folder.c_str())) {
		while (dirent* e = readdir(d))
			if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.push_back(e->d_name);
		closedir(d);
	}
	std::sort(names.begin(), names.end());
	return names;
}

// What a user compares: the records of a VCF/BCF (its header holds the run's
// date), the bytes of a report; an index only exists.
std::string content(const std::string& file) {
	auto ends = [&](const std::string& s) { return file.size() > s.size() && file.compare(file.size() - s.size(), s.size(), s) == 0; };
	if (ends(".csi")) return "index";
	if (ends(".bcf") || ends(".vcf.gz")) return e2e::bcftools_query(file, "%CHROM:%POS:%REF:%ALT[ %GT]\\n");
	return e2e::read_file(file);
}

std::map<std::string, std::string> outputs_in(const std::string& folder) {
	std::map<std::string, std::string> outputs;
	for (const std::string& name : files_in(folder)) outputs[name] = content(folder + "/" + name);
	return outputs;
}

// Runs program with args, where OUT/ stands for the folder of the outputs,
// under a limit in kB (0: none) and a time-out that turns a hang into a failure.
e2e::result run_in(const std::string& folder, long limit, const std::string& program, std::vector<std::string> args) {
	mkdir(folder.c_str(), 0755);
	for (std::string& a : args)
		if (a.rfind("OUT/", 0) == 0) a = folder + "/" + a.substr(4);
	const std::string ulimit = limit ? "ulimit -v " + std::to_string(limit) + " && " : "";
	args.insert(args.begin(), {"-c", ulimit + "exec timeout 300 \"$0\" \"$@\"", e2e::program_path(program)});
	return e2e::run("/bin/bash", args);
}

struct program_case {
	std::string program;
	std::vector<std::string> args;
};

}  // namespace

TEST(MemoryLimits, EveryProgramEndsInACompleteOutputOrAnErrorWithoutOutput) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
	GTEST_SKIP() << "a sanitizer's shadow memory does not fit under the limits";
#endif
	if (getenv("ASAN_OPTIONS") || getenv("TSAN_OPTIONS")) GTEST_SKIP() << "sanitizer run";
	e2e::scratch_dir dir;
	const e2e::simulated sim = e2e::simulate(dir, "--reference-samples 60 --target-samples 6 --sites 400 "
	                                              "--length 200000 --depth 2 --seed 21");
	ASSERT_EQ(sim.exit_code, 0) << sim.out << sim.err;
	const std::string phased = dir.path("phased.bcf");
	const e2e::result ph = e2e::phase(sim, phased, e2e::phase_options("chr20:1-200000", "", {"--seed", "3"}));
	ASSERT_EQ(ph.exit_code, 0) << ph.out;
	ASSERT_EQ(e2e::shell("bcftools index -f '" + phased + "'").exit_code, 0);
	e2e::write_file(dir.path("chunks.txt"), phased + "\n");
	e2e::write_file(dir.path("conc.txt"), "chr20 " + phased + " " + sim.truth + " " + phased + "\n");
	e2e::write_file(dir.path("stats.txt"), "chr20 " + phased + "\n");
	// The array program calls genotypes from PL and DP into a GT the header must declare.
	const std::string calls = dir.path("calls.bcf");
	ASSERT_EQ(e2e::shell("bcftools view '" + sim.target + "' | sed '/^#CHROM/i ##FORMAT=<ID=GT,Number=1,Type=String,"
	                     "Description=\"Genotype\">' | bcftools view -Ob -o '" + calls + "' && bcftools index '" +
	                     calls + "' && bcftools query -f '%CHROM:%POS\\n' '" + calls + "' > '" + dir.path("sites.txt") + "'")
	              .exit_code,
	          0);

	const std::vector<program_case> cases = {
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
	for (const program_case& c : cases) {
		SCOPED_TRACE(c.program);
		const std::string base = dir.path(c.program);
		const e2e::result free_run = run_in(base, 0, c.program, c.args);
		ASSERT_EQ(free_run.exit_code, 0) << free_run.out;
		const std::map<std::string, std::string> complete = outputs_in(base);
		ASSERT_FALSE(complete.empty());

		// Each run under a limit: a complete output, or an ERROR naming what
		// ran out and nothing under the output's name.
		auto succeeds_under = [&](long limit) {
			SCOPED_TRACE("ulimit -v " + std::to_string(limit));
			const std::string folder = base + "_" + std::to_string(limit);
			const e2e::result r = run_in(folder, limit, c.program, c.args);
			if (r.exit_code == 0) {
				EXPECT_EQ(outputs_in(folder), complete);
				return true;
			}
			EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
			std::string error;
			for (const std::string& line : e2e::lines(e2e::strip_ansi(r.out)))
				if (line.rfind("ERROR: ", 0) == 0) error = line;
			EXPECT_TRUE(e2e::has(error, "ERROR: Not enough memory") || e2e::has(error, " threads") ||
			            e2e::has(error, "Cannot allocate memory"))
			    << r.out << r.err;
			EXPECT_EQ(files_in(folder), std::vector<std::string>()) << r.out;
			return false;
		};
		// The smallest limit that lets the program start (its help answered),
		// then limits between it and one that suffices, halving the gap: they
		// close in on the least the run needs, where it runs out at its last
		// and largest steps (the writing among them).
		long low = 1000, high = 400000;
		while (high - low > 500) {
			const long mid = (low + high) / 2;
			(run_in(base + "_help", mid, c.program, {"--help"}).exit_code == 0 ? high : low) = mid;
		}
		low = high;
		high = low + 400000;
		ASSERT_TRUE(succeeds_under(high));
		while (high - low > 500 && !HasFailure()) {
			const long mid = (low + high) / 2;
			(succeeds_under(mid) ? high : low) = mid;
		}
	}
}
