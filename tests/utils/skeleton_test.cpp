/*
 * Runs the probe program through the shell and checks the command-line behaviour it gets from the
 * skeleton: parse errors, help, option limits, echoes and the log file. Each run picks its order
 * of log, banner and help through an environment variable, and the tests judge the exit code, the
 * captured output and the log left behind.
 */
#include "e2e.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

e2e::result probe(const std::string& order, const std::string& args) {
	// The variable is set for this one command only. The arguments are left unquoted so that the
	// shell splits them into words.
	return e2e::shell("PROBE_ORDER=" + order + " '" + e2e::program_path("vestrix_skeleton_probe") + "' " + args);
}

}  // namespace

TEST(ToolSkeleton, ParseErrorsAreFatalErrors) {
	for (std::string args : {"--unknown", "stray", "--seed", "--seed x", "--output a --output b"}) {
		SCOPED_TRACE(args);
		e2e::result r = probe("log_banner_help", args);
		EXPECT_EQ(r.exit_code, 1);
		// rfind with position 0 matches only at the very start, so no banner may come before the
		// error. The leading line break accounts for one of the two lines expected below.
		EXPECT_EQ(r.out.rfind("\n\x1b[31mERROR: \x1b[0mError parsing command line arguments: ", 0), 0u) << r.out;
		EXPECT_EQ(e2e::lines(r.out).size(), 2u) << r.out;
		EXPECT_EQ(r.err, "");
	}
}

TEST(ToolSkeleton, HelpAndBannerOrders) {
	e2e::result r = probe("log_banner_help", "--help");
	EXPECT_EQ(r.exit_code, 0);
	EXPECT_NE(r.out.find("\n[VESTRIX] Skeleton probe\n  * Authors       : "), std::string::npos);
	EXPECT_NE(r.out.find("  * Version       : 0.0.1\n  * Run date      : "), std::string::npos);
	EXPECT_NE(r.out.find("Basic options:"), std::string::npos);
	EXPECT_NE(r.out.find("Seed of the random number generator"), std::string::npos);
	EXPECT_NE(r.out.find("Number of threads (at most 1024)"), std::string::npos);

	// With help first, the run ends before the banner is printed, while the order above shows the
	// banner and then the help.
	r = probe("help_log_banner", "--help");
	EXPECT_EQ(r.exit_code, 0);
	EXPECT_EQ(r.out.find("[VESTRIX]"), std::string::npos);
	EXPECT_NE(r.out.find("--log arg"), std::string::npos);
}

TEST(ToolSkeleton, ChecksEchoesAndLog) {
	e2e::scratch_dir dir;
	e2e::result r = probe("log_banner_help", "");
	EXPECT_EQ(r.exit_code, 1);
	EXPECT_NE(r.out.find("ERROR: \x1b[0mYou must specify"), std::string::npos);

	struct tcase {
		std::string args, message;
		int code;
	};
	// The thread limit is tested on both sides, 1024 and 1025. Seed 0 is accepted although the
	// message for -1 asks for a positive one. --out and --thr are unambiguous beginnings of the
	// full option names.
	std::vector<tcase> cases = {
		{"-O x --seed=-1", "Random number generator needs a positive seed value", 1},
		{"-O x --thread 0", "Number of threads is a strictly positive number.", 1},
		{"-O x --thread 1025", "Number of threads cannot exceed 1024 (--thread 1025)", 1},
		{"-O x --thread 1024", "Seed    : ", 0},
		{"-O x --seed 0", "Seed    : 0", 0},
		{"--out x --thr 2", "Output        : [x]", 0},
		{"-O x --log " + dir.path("none/x.log"), "Impossible to create log file [" + dir.path("none/x.log") + "]", 1},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.args);
		r = probe("log_banner_help", c.args);
		EXPECT_EQ(r.exit_code, c.code);
		EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
	}

	// The log receives the banner when opened first, never when opened last;
	// an existing log is truncated.
	e2e::write_file(dir.path("a.log"), "old content\n");
	r = probe("log_banner_help", "-O out --log " + dir.path("a.log"));
	EXPECT_EQ(r.exit_code, 0);
	std::string log = e2e::read_file(dir.path("a.log"));
	EXPECT_EQ(log.find("old content"), std::string::npos);
	EXPECT_EQ(log.rfind("\n[VESTRIX] Skeleton probe\n", 0), 0u);
	EXPECT_NE(log.find("  * Output LOG    : [" + dir.path("a.log") + "]"), std::string::npos);
	EXPECT_NE(log.find("Total running time = 0 seconds"), std::string::npos);

	r = probe("banner_help_log", "-O out --log " + dir.path("b.log"));
	EXPECT_EQ(e2e::read_file(dir.path("b.log")).find("[VESTRIX]"), std::string::npos);
}
