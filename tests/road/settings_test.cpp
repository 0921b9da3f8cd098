// The keys of the road's settings, from a config file or the command line: a
// misspelt key is refused before any job, naming the closest known one; and
// targets that the samples file leaves out (phased as diploid) are warned of.
#include "road_engine.h"

#include <gtest/gtest.h>

namespace {

const std::string source_dir = VESTRIX_SOURCE_DIR;

// The engine's dry run on dir, with a config file of yaml (when not empty) and the settings.
e2e::result dry_run(const e2e::scratch_dir& dir, const std::string& yaml, std::vector<std::string> settings) {
	std::vector<std::string> options = {"--dry-run"};
	if (!yaml.empty()) {
		e2e::write_file(dir.path("my.yaml"), yaml);
		options.insert(options.end(), {"--configfile", dir.path("my.yaml")});
	}
	settings.push_back("output=" + dir.path("out"));
	return road::engine(dir.dir, settings, 1, options);
}

int lines_with(const std::string& text, const std::string& part) {
	int n = 0;
	for (const std::string& line : e2e::lines(text)) n += e2e::has(line, part);
	return n;
}

}  // namespace

TEST(Road, UnknownKeysAndValuesOfTheWrongKindAreRefusedBeforeAnyJob) {
	e2e::scratch_dir dir;
	e2e::simulated sim = e2e::simulate(dir, "--reference-samples 20 --target-samples 2 --sites 300 --length 200000");
	ASSERT_EQ(sim.exit_code, 0) << sim.err;
	const std::vector<std::string> inputs = {"target=" + sim.target, "reference=" + sim.reference};
	struct {
		std::string yaml;
		std::vector<std::string> config;
		std::string error;
	} cases[] = {
		{"", {"phase_thread=8"}, "ERROR: unknown config key [phase_thread]: did you mean [phase_threads]?"},
		{"sample_file: " + sim.samples + "\n", {}, "ERROR: unknown config key [sample_file]: did you mean [samples_file]?"},
		{"", {"Samples_File=" + sim.samples}, "ERROR: unknown config key [Samples_File]: did you mean [samples_file]?"},
		{"colour: blue\n", {},
		 "ERROR: unknown config key [colour]: the known keys are those of " + source_dir + "/workflow/config/config.yaml"},
		// From the file and the command line at once: all in one line.
		{"thread: 2\n", {"validaton=" + sim.truth},
		 "ERROR: unknown config key [thread]: did you mean [threads]?; "
		 "unknown config key [validaton]: did you mean [validation]?"},
		{"simulate:\n  target_sample: 4\n", {},
		 "ERROR: unknown config key [target_sample] under simulate: did you mean [target_samples]?"},
		{"map: [a, b]\n", {}, "ERROR: config value map must be text, not [['a', 'b']]"},
		{"simulate: 5\n", {}, "ERROR: config value simulate must be a mapping of keys to values, not [5]"},
		{"contigs:\n", {}, "ERROR: config value contigs must be a list or text, not [None]"},
		// A known key keeps the check of its value.
		{"phase_threads: eight\n", {}, "ERROR: config value phase_threads must be a whole number, not [eight]"},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.yaml + (c.config.empty() ? "" : c.config[0]));
		std::vector<std::string> settings = inputs;
		settings.insert(settings.end(), c.config.begin(), c.config.end());
		e2e::result r = dry_run(dir, c.yaml, settings);
		EXPECT_EQ(r.exit_code, 1);
		EXPECT_TRUE(e2e::has(r.err, c.error + "\n")) << r.err;
		EXPECT_EQ(lines_with(r.err, "ERROR") + lines_with(r.err, "Error"), 1) << r.err;
		EXPECT_FALSE(e2e::has(r.err, "Traceback")) << r.err;
		EXPECT_FALSE(e2e::has(r.out, "Building DAG")) << r.out;
	}
}

TEST(Road, TargetsLeftOutOfTheSamplesFileAreWarnedOfOncePerFile) {
	// Four targets on each contig, the first two of chrX haploid.
	e2e::scratch_dir dir;
	for (std::string contig : {"chrA", "chrX"}) {
		e2e::simulated sim =
			e2e::simulate(dir,
						  "--reference-samples 20 --target-samples 4 --sites 300 --length 200000 --chr " + contig +
							  " --haploid-targets " + (contig == "chrX" ? "2" : "0"),
						  "sim_" + contig);
		ASSERT_EQ(sim.exit_code, 0) << sim.err;
	}
	e2e::write_file(dir.path("males.txt"), "TGT000001 1\nTGT000002 1\n");
	e2e::write_file(dir.path("ploidy_chrA.txt"), "TGT000001 2\n");
	e2e::write_file(dir.path("ploidy_chrX.txt"), "TGT000002 1\nTGT000001 1\nTGT000003 2\n");
	const std::string sims = dir.path("sim_{contig}");
	const std::string warning = "WARNING: the samples file [";
	struct {
		std::string samples_file;
		std::vector<std::string> warnings;
	} cases[] = {
		{sims + ".samples.txt", {}},
		{dir.path("ploidy_{contig}.txt"),
		 {warning + dir.path("ploidy_chrA.txt") +
			  "] leaves out 3 of 4 target samples of contig chrA, phased as diploid; the first: TGT000002\n",
		  warning + dir.path("ploidy_chrX.txt") +
			  "] leaves out 1 of 4 target samples of contig chrX, phased as diploid; the first: TGT000004\n"}},
		// One file for both contigs: one warning.
		{dir.path("males.txt"),
		 {warning + dir.path("males.txt") +
		  "] leaves out 2 of 4 target samples of contigs chrA, chrX, phased as diploid; the first: TGT000003\n"}},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.samples_file);
		e2e::result r = dry_run(dir, "", {"target=" + sims + ".target.bcf", "reference=" + sims + ".reference.bcf",
										  "contigs=[chrA,chrX]", "samples_file=" + c.samples_file});
		ASSERT_EQ(r.exit_code, 0) << r.err;
		EXPECT_EQ(lines_with(r.err, "WARNING"), (int)c.warnings.size()) << r.err;
		for (const std::string& w : c.warnings) EXPECT_TRUE(e2e::has(r.err, w)) << r.err;
	}
}
