// The keys of the road's settings, from a config file or the command line: a
// misspelt key is refused before any job, naming the closest known one, as
// are values that the programs would refuse in every job; and targets that
// the samples file leaves out (phased as diploid) are warned of.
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

// What a program gives as its reason to refuse a command line: the text after its "ERROR: ".
std::string reason_of(const std::string& program, const std::vector<std::string>& args) {
	e2e::result r = e2e::run(program, args);
	EXPECT_EQ(r.exit_code, 1) << r.out;
	for (const std::string& line : e2e::lines(e2e::strip_ansi(r.out)))
		if (line.rfind("ERROR: ", 0) == 0) return line.substr(7);
	ADD_FAILURE() << "no ERROR line: " << r.out;
	return "";
}

// One ERROR line with the error, the way the programs report, and no job.
void expect_one_refusal(const e2e::result& r, const std::string& error) {
	EXPECT_EQ(r.exit_code, 1);
	EXPECT_TRUE(e2e::has(r.err, error + "\n")) << r.err;
	int error_lines = 0;
	for (const std::string& line : e2e::lines(r.err)) error_lines += e2e::has(line, "ERROR") || e2e::has(line, "Error");
	EXPECT_EQ(error_lines, 1) << r.err;
	EXPECT_FALSE(e2e::has(r.err, "Traceback")) << r.err;
	EXPECT_FALSE(e2e::has(r.out, "Building DAG")) << r.out;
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
		expect_one_refusal(dry_run(dir, c.yaml, settings), c.error);
	}
}

TEST(Road, ValuesThatTheProgramsWouldRefuseInEveryJobAreRefusedBeforeAnyJob) {
	e2e::scratch_dir dir;
	e2e::simulated sim = e2e::simulate(dir, "--reference-samples 20 --target-samples 2 --sites 300 --length 200000");
	ASSERT_EQ(sim.exit_code, 0) << sim.err;
	const std::vector<std::string> inputs = {"target=" + sim.target, "reference=" + sim.reference,
											 "validation=" + sim.truth};
	const std::string phase = e2e::program_path("VESTRIX_phase");
	auto road_sets = [](const std::string& option, const std::string& from, const std::string& words) {
		return "ERROR: config value phase_options must not set " + option + ": the road sets it (" + from +
			   "); VESTRIX_phase reads [" + words + "] as setting it again";
	};
	struct {
		std::string yaml;
		std::vector<std::string> config;
		std::string error;  // empty: the dry run goes on
	} cases[] = {
		// Options that the road sets, as VESTRIX_phase's parser reads them:
		// abbreviated, by their short names, glued to their values.
		{"", {"phase_options=--thr 3"}, road_sets("--thread", "config value phase_threads", "--thr 3")},
		{"", {"phase_options=--main 4 --se 3"}, road_sets("--seed", "config value seed", "--main 4 --se 3")},
		{"", {"phase_options=-O x.bcf"}, road_sets("--output", "config value output", "-O x.bcf")},
		{"", {"phase_options=--input-reg chr20:1-5"},
		 road_sets("--input-region", "the chunk coordinates", "--input-reg chr20:1-5")},
		{"", {"phase_options=-Mmy.gmap"}, road_sets("--map", "config value map", "-Mmy.gmap")},
		{"", {"phase_options=--he"},
		 "ERROR: config value phase_options [--he] asks VESTRIX_phase for its help: every phase job would print it "
		 "and phase nothing"},
		// Abbreviations of options that the road leaves to the user pass.
		{"", {"phase_options=--mai 5 --pbwt-d 3"}, ""},
		// Any other refusal gives the program's own reason.
		{"", {"phase_options=--foo 3"},
		 "ERROR: VESTRIX_phase refuses config value phase_options [--foo 3]: " + reason_of(phase, {"--foo", "3", "--help"})},
		// Numbers beyond the programs' bounds: their options are C ints, a seed is not negative.
		{"", {"window_size=3000000000"}, "ERROR: config value window_size must be at most 2147483647, not [3000000000]"},
		{"buffer_count: 2147483648\n", {}, "ERROR: config value buffer_count must be at most 2147483647, not [2147483648]"},
		{"", {"min_dp=2147483648"}, "ERROR: config value min_dp must be at most 2147483647, not [2147483648]"},
		{"", {"seed=-5"}, "ERROR: config value seed must be at least 0, not [-5]"},
		{"", {"seed=2147483647", "window_size=2147483647"}, ""},
		// A bin that Python reads as a number but the program does not.
		{"bins: [0, '0.1 ', 0.5]\n", {}, "ERROR: every value of config value bins must be a number from 0 to 1, not [0.1 ]"},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.yaml + (c.config.empty() ? "" : c.config[0]));
		std::vector<std::string> settings = inputs;
		settings.insert(settings.end(), c.config.begin(), c.config.end());
		e2e::result r = dry_run(dir, c.yaml, settings);
		if (c.error.empty()) {
			EXPECT_EQ(r.exit_code, 0) << r.err;
			EXPECT_TRUE(e2e::has(r.out, "This was a dry-run")) << r.out;
		} else {
			expect_one_refusal(r, c.error);
		}
	}
}

TEST(Road, SamplesFileLinesThatVESTRIX_phaseRefusesAreRefusedBeforeAnyJob) {
	e2e::scratch_dir dir;
	e2e::simulated sim = e2e::simulate(dir, "--reference-samples 20 --target-samples 4 --haploid-targets 2 "
											"--sites 300 --length 200000");
	ASSERT_EQ(sim.exit_code, 0) << sim.err;
	const std::string wants = ": VESTRIX_phase wants a sample name and its ploidy (1 or 2)";
	struct {
		std::string name, content, error;  // error: after "ERROR: line N of the samples file [path] "; empty: accepted
	} cases[] = {
		{"ploidy 3", "TGT000001 1\nTGT000002 1\nTGT000003 3\n",
		 "3 of the samples file [FILE] gives sample [TGT000003] the ploidy [3]: VESTRIX_phase takes 1 or 2"},
		{"one column", "TGT000001 1\nTGT000002\n", "2 of the samples file [FILE] holds 1 column (TGT000002)" + wants},
		{"three columns", "TGT000001 1 male\n", "1 of the samples file [FILE] holds 3 columns (TGT000001 1 male)" + wants},
		{"empty line", "TGT000001 1\n\nTGT000002 1\n", "2 of the samples file [FILE] is empty" + wants},
		{"blank line", "TGT000001 1\n \t\n", "2 of the samples file [FILE] is empty" + wants},
		// Tabs, blanks and line ends as the program reads them.
		{"tabs and CRLF", "TGT000001\t1\r\nTGT000002  1\r\nTGT000003 2\r\nTGT000004\t 2\r\n", ""},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.name);
		std::string file = dir.path("ploidy.txt"), error = c.error;
		e2e::write_file(file, c.content);
		if (!error.empty()) error = "ERROR: line " + error.replace(error.find("FILE"), 4, file);
		e2e::result r =
			dry_run(dir, "", {"target=" + sim.target, "reference=" + sim.reference, "samples_file=" + file});
		EXPECT_EQ(lines_with(r.err, "WARNING"), 0) << r.err;
		if (error.empty()) EXPECT_EQ(r.exit_code, 0) << r.err;
		else expect_one_refusal(r, error);
		// The program reads the file the same way.
		e2e::result phased = e2e::phase(sim, dir.path("phased.bcf"),
										e2e::phase_options("chr20:1-200000", "", {"--samples-file", file}));
		EXPECT_EQ(phased.exit_code, error.empty() ? 0 : 1) << phased.out;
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
