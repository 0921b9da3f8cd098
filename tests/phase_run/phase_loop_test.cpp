/*
 * Checks what the phasing program prints about its iterations: how many states the initial one
 * uses, which iterations run and in what order, and how progress advances. Each test simulates its
 * own data with 60 reference and 4 target samples, takes the base command line from run_args,
 * appends its own options and runs the program. The log is then cut into plain lines, which are
 * matched whole or by their start.
 */
#include "e2e.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>

namespace {

// The screen lines of a run, progress lines split at their carriage returns.
std::vector<std::string> screen_lines(const std::string& out) {
	// Colour codes go first, because the tests compare whole lines and line starts.
	std::string screen = e2e::strip_ansi(out);
	for (char& c : screen)
		if (c == '\r') c = '\n';
	return e2e::lines(screen);
}

e2e::result simulate(const e2e::scratch_dir& dir) {
	return e2e::shell("'" + e2e::program_path("vestrix_simulate") + "' --output " + dir.path("sim") +
					  " --reference-samples 60 --target-samples 4 --sites 200 --length 100000 --seed 3");
}

// Relies on the "sim" prefix given to the simulator. Input and output regions are equal, so there
// is no buffer, and callers append further options at the end.
std::vector<std::string> run_args(const e2e::scratch_dir& dir, const std::string& output) {
	return {"--input", dir.path("sim.target.bcf"), "--reference", dir.path("sim.reference.bcf"),
			"--input-region", "chr20:1-100000", "--output-region", "chr20:1-100000",
			"--output", output, "--burnin", "0", "--main", "1"};
}

}  // namespace

// The initial iteration takes every listed reference haplotype, capped at
// --init-states (a negative cap never applies); with no burn-in the one main
// iteration follows it at once and stores one pair of HS bits.
TEST(PhaseLoop, InitialStatesAndOneMainIteration) {
	e2e::scratch_dir dir;
	e2e::result sim = simulate(dir);
	ASSERT_EQ(sim.exit_code, 0) << sim.out << sim.err;
	std::string pool = dir.path("pool3.txt");
	e2e::write_file(pool, "REF000001\nREF000002\nREF000003\n");
	// Matches only the closing line of an iteration, which carries the state count and a time;
	// progress lines such as "25%]" do not fit.
	const std::regex bullet("  \\* HMM imputation \\[#states=(\\d+\\.\\d) / %poly=\\d+\\.\\d%\\] \\(\\d+\\.\\d\\ds\\)");

	struct tcase {
		std::vector<std::string> extra;
		std::string states;
	};
	// 60 reference samples give 120 haplotypes and the 3 in the pool give 6. So 20 cuts the panel,
	// -5 leaves all 120, 5 cuts the pool's 6 to 5, and the pool alone gives 6.
	for (const tcase& c : std::vector<tcase>{{{"--init-states", "20"}, "20.0"},
											 {{"--init-states", "-5"}, "120.0"},
											 {{"--init-pool", pool, "--init-states", "5"}, "5.0"},
											 {{"--init-pool", pool}, "6.0"}}) {
		SCOPED_TRACE(c.extra[0] + " " + c.extra[1]);
		std::string out = dir.path("one.vcf");
		std::vector<std::string> args = run_args(dir, out);
		args.insert(args.end(), c.extra.begin(), c.extra.end());
		e2e::result r = e2e::run("VESTRIX_phase", args);
		ASSERT_EQ(r.exit_code, 0) << r.out;

		std::vector<std::string> titles, states;
		for (const std::string& l : screen_lines(r.out)) {
			std::smatch m;
			if (std::regex_match(l, m, bullet)) states.push_back(m[1]);
			if (l.find(" iteration") != std::string::npos) titles.push_back(l);
		}
		EXPECT_EQ(titles, (std::vector<std::string>{"Initializing iteration", "Main iteration [1/1]"})) << r.out;
		// One closing line per iteration, initial then main; only the first depends on the initial
		// options.
		ASSERT_EQ(states.size(), 2u) << r.out;
		EXPECT_EQ(states[0], c.states);

		EXPECT_NE(e2e::read_file(out).find("\n##NMAIN=1\n"), std::string::npos);
		// One stored iteration fills two bits, so HS runs from 0 to 3.
		for (const std::string& hs : e2e::lines(e2e::bcftools_query(out, "[%HS\\n]"))) EXPECT_LT(std::stoi(hs), 4);
	}
}

// The progress is shown after each sample phased; with workers, from 0.
TEST(PhaseLoop, ProgressOfTheInitialIteration) {
	e2e::scratch_dir dir;
	e2e::result sim = simulate(dir);
	ASSERT_EQ(sim.exit_code, 0) << sim.out << sim.err;
	for (const std::string threads : {"1", "2"}) {
		SCOPED_TRACE(threads);
		std::vector<std::string> args = run_args(dir, dir.path("p.bcf"));
		args.insert(args.end(), {"--thread", threads});
		e2e::result r = e2e::run("VESTRIX_phase", args);
		ASSERT_EQ(r.exit_code, 0) << r.out;
		std::vector<std::string> lines = screen_lines(r.out), shown;
		auto it = std::find(lines.begin(), lines.end(), "Initializing iteration");
		ASSERT_NE(it, lines.end()) << r.out;
		// Collects the progress lines right after the title and stops at the closing line, which
		// ends in ")" and not "]". The prefix is 20 characters long, so substr(20) keeps just the
		// percentage, as in "25%]". With 4 targets each sample adds 25%.
		for (++it; it != lines.end() && it->rfind("  * HMM imputation [", 0) == 0 && it->back() == ']'; ++it)
			shown.push_back(it->substr(20));
		if (threads == "1") EXPECT_EQ(shown, (std::vector<std::string>{"25%]", "50%]", "75%]", "100%]"}));
		else EXPECT_EQ(shown, (std::vector<std::string>{"0%]", "25%]", "50%]", "75%]", "100%]"}));
	}
}
