// Names and settings that a shell would read as commands, given to the road:
// each is either run as the plain text it is or refused before any job, and
// none may run a command (each command would create a file named PWNED).
#include "road_engine.h"

#include <gtest/gtest.h>

namespace {

// One road run and its expected outcome. `contig` serves twice, as the name the simulated files
// carry and as the road's `contigs` setting; `inputs` and `output` are folder names inside the
// scratch folder, so most cases can leave them out.
struct hostile {
	const char* name;
	std::string contig;
	std::vector<std::string> settings;
	std::string refusal;  // empty: the road runs
	std::string inputs = "in", output = "out";
	bool cluster = false;  // the engine would hand the jobs to SLURM
};

// The file name itself holds a command. It must be defined before `cases`, whose initializer reads
// it, since namespace variables of one file are initialized in order.
const std::string pool = "pool $(touch PWNED).txt";

// A contig name cannot hold a blank, so those commands use $IFS, which a shell expands to blanks:
// touch$IFS.PWNED would create .PWNED, not PWNED.
const hostile cases[] = {
	{"PipeInContig", "chr20|touch$IFS.PWNED|", {}, ""},
	{"SemicolonInContig", "chr20;touch$IFS.PWNED", {}, ""},
	{"CommandInContig", "chr$(touch$IFS.PWNED)`touch$IFS.PWNED`", {}, ""},
	{"DoubleQuoteInContig", "chr\"20;touch$IFS.PWNED\"", {}, ""},
	{"SingleQuoteInContig", "chr'20;touch$IFS.PWNED'", {},
	 "ERROR: the road cannot use the contig name [chr'20;touch$IFS.PWNED']"},
	{"BackslashInContig", "chr20\\;touch$IFS.PWNED", {},
	 "ERROR: the road cannot use the contig name [chr20\\;touch$IFS.PWNED]"},
	{"CommandInMinProb", "chr20", {"min_prob=0.9|touch PWNED|cat"},
	 "ERROR: config value min_prob must be a number from 0 to 1, not [0.9|touch PWNED|cat]"},
	{"CommandInBins", "chr20", {"bins=[0,0.5,1|touch PWNED|cat]"},
	 "ERROR: every value of config value bins must be a number from 0 to 1, not [1|touch PWNED|cat]"},
	{"CommandInThreads", "chr20", {"threads=2;touch PWNED"},
	 "ERROR: config value threads must be a whole number, not [2;touch PWNED]"},
	{"CommandInAfTag", "chr20", {"af_tag=RAF;touch PWNED"}, "ERROR: config value af_tag must be an INFO tag name"},
	{"CommandInPhaseOptions", "chr20", {"phase_options=--main 3 $(touch PWNED)"},
	 "ERROR: VESTRIX_phase refuses config value phase_options [--main 3 $(touch PWNED)]"},
	{"QuotedCommandInPhaseOptions", "chr20", {"phase_options=--main 3 --init-pool 'IN/" + pool + "'"}, ""},
	{"BlanksAndQuotesInPaths", "chr20", {}, "", "in put $(touch PWNED) 'a\"", "out put $(touch PWNED) 'b\""},
	// The engine hands a cluster job its settings between quotes that ' breaks.
	{"QuoteInPathOnACluster", "chr20", {}, "ERROR: on a cluster config value output must hold no '", "in",
	 "out put $(touch PWNED) 'b", true},
};

// GoogleTest finds this overload by argument type and prints the case's name instead of the raw
// bytes of the struct.
void PrintTo(const hostile& c, std::ostream* os) { *os << c.name; }

class Hostile : public testing::TestWithParam<hostile> {};

TEST_P(Hostile, RunsAsTextOrIsRefusedBeforeAnyJob) {
	const hostile& c = GetParam();
	e2e::scratch_dir dir;
	std::string in = dir.path(c.inputs), out = dir.path(c.output);
	ASSERT_EQ(e2e::run("/bin/mkdir", {in}).exit_code, 0);
	std::string sim = in + "/sim";
	e2e::result made = e2e::run("vestrix_simulate", {"--output", sim, "--reference-samples", "30", "--target-samples", "3",
													 "--sites", "400", "--length", "250000", "--chr", c.contig});
	// The simulation may fail on a name that the road is to refuse as well; the refusal is then
	// expected even without input files.
	ASSERT_TRUE(made.exit_code == 0 || !c.refusal.empty()) << made.err;
	e2e::write_file(in + "/" + pool, "REF000001\nREF000002\n");

	std::vector<std::string> settings = {"contigs=" + c.contig, "target=" + sim + ".target.bcf",
										 "reference=" + sim + ".reference.bcf", "map=" + sim + ".gmap.txt",
										 "validation=" + sim + ".truth.bcf", "samples_file=" + sim + ".samples.txt",
										 "output=" + out};
	for (std::string s : c.settings) {
		// Replaces only the two letters IN and keeps the slash: 'IN/pool ...' becomes the input
		// folder, a slash and the pool file's name, still inside its single quotes.
		if (size_t at = s.find("IN/"); at != std::string::npos) s.replace(at, 2, in);
		settings.push_back(s);
	}
	for (const std::string& s : road::small_chunks()) settings.push_back(s);
	std::vector<std::string> engine_options;
	if (c.cluster) engine_options = {"--slurm", "--jobs", "1"};
	e2e::result r = road::engine(dir.dir, settings, 2, engine_options);

	if (c.refusal.empty()) {
		ASSERT_EQ(r.exit_code, 0) << r.err;
		std::string haplotypes = out + "/" + c.contig + "/haplotypes.bcf";
		e2e::result query = e2e::run("/usr/bin/bcftools", {"query", "-f", "%CHROM\\n", haplotypes});
		ASSERT_EQ(query.exit_code, 0) << query.err;
		// Comparing one character past the name takes in the line end, so a longer name that
		// merely starts with the contig fails.
		EXPECT_EQ(query.out.substr(0, c.contig.size() + 1), c.contig + "\n");
		EXPECT_TRUE(e2e::has(e2e::read_file(out + "/accuracy.txt"), "\n" + c.contig + ":\n"));
		EXPECT_GT(e2e::lines(e2e::read_file(out + "/stats.var.bed")).size(), 100u);
	} else {
		EXPECT_EQ(r.exit_code, 1);
		EXPECT_TRUE(e2e::has(r.err, c.refusal)) << r.err;
		// The output folder is still absent, so the refusal came before anything was written
		// there.
		EXPECT_FALSE(e2e::file_exists(out));
	}
	// Searches both the engine's working folder and the test's own, where a command run by the
	// simulation would leave its file. -name matches whole names, so the pool file and the folders
	// that merely contain PWNED do not count.
	EXPECT_EQ(e2e::run("/usr/bin/find", {dir.dir, ".", "-name", "PWNED", "-o", "-name", ".PWNED"}).out, "");
}

// The case name becomes the end of the test's name, so it must be unique and free of blanks and
// punctuation.
INSTANTIATE_TEST_SUITE_P(Road, Hostile, testing::ValuesIn(cases),
						 [](const testing::TestParamInfo<hostile>& info) { return std::string(info.param.name); });

}  // namespace
