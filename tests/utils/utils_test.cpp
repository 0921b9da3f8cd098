/*
 * Tests small shared helpers one by one: messages on screen and in the log, timing, text splitting
 * and escaping, random draws, compressed streams, lookup tables and statistics. The message tests
 * capture standard output and read the log back to show where the two differ. Most random draws
 * are compared in step with a std::mt19937 of the same seed, so an engine call too many or too few
 * shows up in the draws that follow. The stream tests finish a writer and call publish_outputs
 * before they read its file back.
 */
#include "input_file.h"
#include "output_file.h"
#include "random_number_generator.h"
#include "shared_tables.h"
#include "stats1D.h"
#include "string_utils.h"
#include "timer.h"
#include "verbose.h"

#include "e2e.h"
#include "staged_file.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

TEST(Verbose, ProgressPrintsEachWholePercentOnceAndRestartsLower) {
	verbose v;
	CaptureStdout();
	v.progress("  * step", 0.0f);
	// Still 0 percent, which is already on the screen, so nothing is printed.
	v.progress("  * step", 0.005f);
	v.progress("  * step", 0.25f);
	v.progress("  * step", 1.0f);
	// A percent below the last one starts a new round, so 0 is printed again.
	v.progress("  * step", 0.0f);
	// 0.29f is stored as about 0.28999999, so its percent is cut to 28. A product rounded to float
	// would reach 29.
	v.progress("  * step", 0.29f);
	EXPECT_EQ(GetCapturedStdout(),
			  "  * step [0%]\r  * step [25%]\r  * step [100%]\r  * step [0%]\r  * step [28%]\r");
}

TEST(Verbose, TitleBulletWarningFormsAndLogHasNoColour) {
	e2e::scratch_dir dir;
	verbose v;
	ASSERT_TRUE(v.open_log(dir.path("run.log")));
	CaptureStdout();
	v.title("");
	v.bullet("");
	v.warning("careful");
	// Pending and progress lines end in a carriage return to be overwritten on the screen, and
	// they are not expected in the log.
	v.pending("  * VCF/BCF scanning");
	EXPECT_EQ(GetCapturedStdout(), "\n\n  * \n\n\x1b[33mWARNING: \x1b[0mcareful\n  * VCF/BCF scanning ...\r");
	v.log_stream.flush();
	EXPECT_EQ(e2e::read_file(dir.path("run.log")), "\n\n  * \n\nWARNING: careful\n");
	verbose bad;
	EXPECT_FALSE(bad.open_log(dir.path("no/such/dir/run.log")));
	EXPECT_FALSE(bad.to_log);
}

// Names and values from outside reach the screen and the log escaped; the
// writer's own colours and a bullet's last line break stay.
TEST(Verbose, ControlBytesOfMessagesAreEscaped) {
	e2e::scratch_dir dir;
	verbose v;
	ASSERT_TRUE(v.open_log(dir.path("run.log")));
	CaptureStdout();
	v.title("Reading [\x1b[2J]");
	v.bullet("Index file for [a\rb] has been successfully created.\n");
	// The literal is split because a hex escape takes in every hex digit after it and would
	// swallow the 31.
	v.warning("bad [\x9b" "31m]");
	v.pending("step \x07");
	v.progress("step \x7f", 0.5f);
	EXPECT_EQ(GetCapturedStdout(),
			  "\nReading [\\x1b[2J]\n  * Index file for [a\\x0db] has been successfully created.\n\n"
			  "\n\x1b[33mWARNING: \x1b[0mbad [\\x9b31m]\nstep \\x07 ...\rstep \\x7f [50%]\r");
	// The last title is kept as the current step, in its escaped form; the bullet, warning and
	// progress after it do not replace it.
	EXPECT_EQ(v.current_step(), "Reading [\\x1b[2J]");
	v.log_stream.flush();
	EXPECT_EQ(e2e::read_file(dir.path("run.log")),
			  "\nReading [\\x1b[2J]\n  * Index file for [a\\x0db] has been successfully created.\n\n\nWARNING: bad "
			  "[\\x9b31m]\n");
}

TEST(Verbose, ErrorExitsWithOne) {
	// The call runs in a child process, so its exit does not end the test program. The empty
	// pattern accepts any text on standard error.
	EXPECT_EXIT(vrb.error("boom"), testing::ExitedWithCode(1), "");
}

TEST(Timer, SecondsSinceMarkPrintsTwoDecimals) {
	tac.mark();
	EXPECT_EQ(stb.str(tac.seconds_since_mark(), 2), "0.00");
	EXPECT_LT(tac.seconds_since_start(), 60u);
}

TEST(StringUtils, SplitTable) {
	struct tcase {
		std::string text, seps;
		unsigned max;
		std::vector<std::string> want;
	};
	// Runs of separators count as one and those at the ends are dropped, but an empty text gives
	// one empty token while blanks alone give none. A final carriage return is removed after
	// splitting: in "a b \r" it stands as a token of its own and leaves an empty one. At the
	// maximum the rest is dropped, not joined, so "a b c" with 2 loses the c.
	std::vector<tcase> cases = {
		{"a b", " \t", 1000000, {"a", "b"}},
		{"  a\t\tb  ", " \t", 1000000, {"a", "b"}},
		{"a", " \t", 1000000, {"a"}},
		{"", " \t", 1000000, {""}},
		{"   ", " \t", 1000000, {}},
		{"a b\r", " \t", 1000000, {"a", "b"}},
		{"a b \r", " \t", 1000000, {"a", "b", ""}},
		{"\r", " \t", 1000000, {""}},
		{"a b c", " \t", 2, {"a", "b"}},
		{"chr1:100-200", ":", 1000000, {"chr1", "100-200"}},
		{"100-200", "-", 1000000, {"100", "200"}},
	};
	// The old content shows that split replaces what the vector held.
	std::vector<std::string> tokens{"stale"};
	for (const auto& c : cases) {
		SCOPED_TRACE("text [" + c.text + "]");
		EXPECT_EQ(stb.split(c.text, tokens, c.seps, c.max), (int)c.want.size());
		EXPECT_EQ(tokens, c.want);
	}
}

TEST(StringUtils, TextFromOutsideIsEscapedAndCut) {
	struct tcase {
		std::string text, escaped;
	};
	// Both functions must agree on these rows, as each is short enough for excerpt to leave whole.
	// The row with a zero byte is built from a std::string, since a plain literal would end there.
	std::vector<tcase> cases = {
		{"chr20:1-100 S1", "chr20:1-100 S1"},
		{"", ""},
		// Printable UTF-8 stays: names in other alphabets.
		{"\xc3\xa9" "chantillon \xe6\xa0\xb7\xe6\x9c\xac", "\xc3\xa9" "chantillon \xe6\xa0\xb7\xe6\x9c\xac"},
		{"\x1b[31mred\x1b[0m", "\\x1b[31mred\\x1b[0m"},
		{std::string("a\tb\rc\nd") + '\0' + "e", "a\\x09b\\x0dc\\x0ad\\x00e"},
		{"del\x7f", "del\\x7f"},
		// C1 controls, alone or as UTF-8 characters, act as ESC [ in some terminals.
		{"\x9b" "2J", "\\x9b2J"},
		{"\xc2\x9b" "2J", "\\xc2\\x9b2J"},
		// Bytes of no character: cut sequences, overlong forms, surrogates.
		{"\xe6\xa0", "\\xe6\\xa0"},
		{"\xc0\xaf", "\\xc0\\xaf"},
		{"\xed\xa0\x80", "\\xed\\xa0\\x80"},
		{"\x1f\x8b\x08\x04", "\\x1f\\x8b\\x08\\x04"},
	};
	for (const tcase& c : cases) {
		SCOPED_TRACE(c.escaped);
		EXPECT_EQ(escaped_text(c.text), c.escaped);
		EXPECT_EQ(excerpt(c.text), c.escaped);
	}
	// Cut after whole characters and escapes, never inside one.
	EXPECT_EQ(excerpt(std::string(500, 'x')), std::string(120, 'x') + "...");
	// A text of exactly the default limit is not cut and gets no dots.
	EXPECT_EQ(excerpt(std::string(120, 'x')), std::string(120, 'x'));
	// The limit counts escaped bytes. The escape takes four, so abc and the escape need 7: with 5
	// the cut falls back to abc, with 7 the escape fits.
	EXPECT_EQ(excerpt("abc\x1b" "def", 5), "abc...");
	EXPECT_EQ(excerpt("abc\x1b" "def", 7), "abc\\x1b...");
	EXPECT_EQ(excerpt("ab\xc3\xa9", 3), "ab...");
	std::string binary;
	// 7919 is odd, so any 256 steps in a row go through all byte values.
	for (int i = 0; i < 25000; i++) binary += (char)(i * 7919 % 256);
	// 120 bytes of text and three dots at most.
	EXPECT_LE(excerpt(binary).size(), 123u);
}

TEST(StringUtils, WholeInt) {
	int v = -7;
	for (std::string text : {"2", "-2", "0", "2147483647"}) {
		EXPECT_TRUE(read_whole_int(text, v)) << text;
		EXPECT_EQ(std::to_string(v), text);
	}
	// The whole text must be a number that fits an int: trailing blanks or letters fail, and so
	// does 2147483648, one beyond the largest.
	for (std::string text : {"", "2abc", "abc", "2 ", "1.5", "2147483648", "-99999999999"})
		EXPECT_FALSE(read_whole_int(text, v)) << text;
}

TEST(StringUtils, StrFormats) {
	EXPECT_EQ(stb.str(3.14159, 2), "3.14");
	// A precision of -1 acts like none given and leaves six significant digits, not a fixed number
	// of decimals.
	EXPECT_EQ(stb.str(3.14159, -1), "3.14159");
	EXPECT_EQ(stb.str(3.14159), "3.14159");
	EXPECT_EQ(stb.str(0.000001234, -1), "1.234e-06");
	EXPECT_EQ(stb.str(42, 3), "42");
	EXPECT_EQ(stb.str(42u), "42");
	EXPECT_EQ(stb.str(4000000000ul), "4000000000");
	EXPECT_EQ(stb.str(1.23456789, 2), "1.23");
}

TEST(RandomNumberGenerator, ReseedRestartsTheSequenceAndNegativeSeedsWrap) {
	// The second generator starts from another seed, so equal draws can only come from the
	// reseeding.
	random_number_generator a(15052011), b(1);
	std::vector<uint32_t> first;
	for (int i = 0; i < 5; i++) first.push_back(a.uniform_int(0, 999));
	b.reseed(15052011);
	EXPECT_EQ(b.seed, 15052011u);
	for (int i = 0; i < 5; i++) EXPECT_EQ(b.uniform_int(0, 999), first[i]);

	b.reseed(-1);
	// -1 wraps to 2^32 - 1 when it is stored as an unsigned 32-bit seed.
	EXPECT_EQ(b.seed, 4294967295u);
	std::mt19937 ref(4294967295u);
	EXPECT_EQ((uint32_t)b.engine(), (uint32_t)ref());
}

TEST(RandomNumberGenerator, DrawsFollowTheDownScalingArithmetic) {
	// The 10000th output of the default-seeded MT19937 is a published constant.
	random_number_generator g(5489);
	for (int i = 0; i < 9999; i++) g.engine();
	EXPECT_EQ((uint32_t)g.engine(), 4123659995u);

	for (uint32_t n : {1u, 2u, 3u, 7u, 1000u, 123456789u}) {
		SCOPED_TRACE(n);
		random_number_generator r(42);
		std::mt19937 eng(42);
		// For n = 1000 the scaling is 4294967 and the limit 4294967000. Outputs from the limit up
		// are drawn again, so that each of the 1000 results stands for equally many outputs.
		const uint64_t scaling = 4294967295ull / n, limit = n * scaling;
		for (int i = 0; i < 2000; i++) {
			uint64_t x;
			do x = eng();
			while (x >= limit);
			ASSERT_EQ(r.uniform_int(0, n - 1), x / scaling);
		}
	}
	// Equal bounds still consume one output per call.
	random_number_generator r(7);
	std::mt19937 eng(7);
	EXPECT_EQ(r.uniform_int(0, 0), 0u);
	eng();
	EXPECT_EQ((uint32_t)r.engine(), (uint32_t)eng());
}

TEST(RandomNumberGenerator, FloatAndDoubleConversions) {
	random_number_generator r(99);
	std::mt19937 eng(99);
	for (int i = 0; i < 100; i++) {
		uint32_t x = eng();
		float want = (float)x * 0x1p-32f;
		// Converting to float rounds to 24 bits, so x = 4294967295 becomes 2^32 and the product
		// 1.0. The largest float below 1 takes its place to keep the range half open.
		if (want >= 1.0f) want = 0.99999994f;
		ASSERT_EQ(r.uniform_float(), want);
	}
	for (int i = 0; i < 100; i++) {
		// The first output is the low half of a 64-bit number and the second the high half, so the
		// order of the two calls matters.
		double x1 = (uint32_t)eng(), x2 = (uint32_t)eng();
		double u = r.uniform_double();
		ASSERT_EQ(u, (x1 + x2 * 4294967296.0) / 18446744073709551616.0);
		ASSERT_LT(u, 1.0);
	}
}

TEST(CompressedStreams, RoundTripsAndExtensionRules) {
	e2e::scratch_dir dir;
	for (std::string name : {"data.txt", "data.txt.gz", "data.txt.bz2", "data.GZ", "data.gzip"}) {
		SCOPED_TRACE(name);
		{
			// The inner scope destroys the writer, and so finishes the file, before
			// publish_outputs runs.
			output_file out(dir.path(name));
			ASSERT_FALSE(out.fail_to_open());
			out << "line one\n" << 42 << "\tx\n";
		}
		publish_outputs();
		input_file in(dir.path(name));
		ASSERT_FALSE(in.fail_to_open());
		std::string l1, l2, l3;
		ASSERT_TRUE((bool)std::getline(in, l1));
		ASSERT_TRUE((bool)std::getline(in, l2));
		// No further line may follow, not even an empty one after the last line break.
		EXPECT_FALSE((bool)std::getline(in, l3));
		EXPECT_EQ(l1, "line one");
		EXPECT_EQ(l2, "42\tx");
	}
	// External tools agree on the compressed forms; the bare name "gz" is gzip.
	EXPECT_EQ(e2e::shell("gzip -dc '" + dir.path("data.txt.gz") + "'").out, "line one\n42\tx\n");
	EXPECT_EQ(e2e::shell("bzip2 -dc '" + dir.path("data.txt.bz2") + "'").out, "line one\n42\tx\n");
	EXPECT_EQ(e2e::read_file(dir.path("data.GZ")), "line one\n42\tx\n");
	// The extension is whatever follows the last dot, even a dot in a directory name, and the
	// whole name when there is none.
	EXPECT_EQ(compression_extension("old.runs/list"), "runs/list");
	EXPECT_EQ(compression_extension("gz"), "gz");
	EXPECT_EQ(compression_extension("bz2"), "bz2");
	EXPECT_EQ(compression_extension("x.tar.gz"), "gz");
}

TEST(CompressedStreams, MissingFilesAndReopen) {
	e2e::scratch_dir dir;
	for (std::string name : {"absent.txt", "absent.gz", "absent.bz2"}) {
		input_file in(dir.path(name));
		EXPECT_TRUE(in.fail_to_open());
		std::string line;
		EXPECT_FALSE((bool)std::getline(in, line));
	}
	output_file bad(dir.path("no/dir/out.txt.gz"));
	EXPECT_TRUE(bad.fail_to_open());

	output_file out(dir.path("a.txt.gz"));
	out << "first\n";
	out.close();
	// One object serves two files, and the compression has to be chosen anew from each name.
	out.open(dir.path("b.txt"));
	out << "second\n";
	out.close();
	publish_outputs();
	EXPECT_EQ(e2e::read_file(dir.path("a.txt.gz")), "first\n");
	EXPECT_EQ(e2e::read_file(dir.path("b.txt")), "second\n");
}

TEST(CompressedStreams, WritesToAFullDeviceFailWithoutHanging) {
	e2e::scratch_dir dir;
	for (std::string name : {"full.txt", "full.txt.gz", "full.txt.bz2"}) {
		SCOPED_TRACE(name);
		// /dev/full opens normally but fails every write for lack of space. The link gives it a
		// name whose extension selects the compression.
		ASSERT_EQ(e2e::shell("ln -s /dev/full '" + dir.path(name) + "'").exit_code, 0);
		output_file out(dir.path(name));
		ASSERT_FALSE(out.fail_to_open());
		for (int i = 0; i < 20000; i++) out << "line " << i << " of a report that does not fit\n";
		out.close();
		// Asked after close, because data still held in buffers may meet the full device only
		// then.
		EXPECT_TRUE(out.write_failed());
		// The next report of a writer that reuses the object is complete.
		std::string next = dir.path("next." + name);
		out.open(next);
		out << "after the failure\n";
		out.close();
		// The failure of the previous file must not stick to the reopened object.
		EXPECT_FALSE(out.write_failed());
		publish_outputs();
		EXPECT_EQ(e2e::read_file(next), "after the failure\n");
	}
}

TEST(SharedTables, UnphredAndPloidyMaps) {
	EXPECT_EQ(unphred[0], 1.0f);
	EXPECT_EQ(unphred[10], 0.1f);
	EXPECT_EQ(unphred[20], 0.01f);
	EXPECT_EQ(unphred[255], 3.162278e-26f);
	for (int i = 0; i < 256; i++) {
		// The tolerance is relative, as the values fall from 1 to about 3e-26 and a fixed one
		// would accept anything near the end.
		ASSERT_NEAR(unphred[i], std::pow(10.0, -i / 10.0), std::pow(10.0, -i / 10.0) * 1e-6) << i;
		ASSERT_EQ(unphred[i], (float)unphred_double[i]) << i;
	}
	// count does not insert a missing key, as operator[] would.
	EXPECT_EQ(mapPloidy.count("3"), 0u);
	EXPECT_EQ(mapPloidy.count("1 "), 0u);
	EXPECT_EQ(mapPloidy.at("2"), 2);
	EXPECT_EQ(fploidy_to_msg.count(0), 0u);
	EXPECT_EQ(fploidy_to_msg.at(-2), "Mixed haploid/diploid samples in the region");
}

TEST(Stats1D, MeanAndVariance) {
	stats1D s;
	// Without values both results are 0 rather than a division by zero, and one value has variance
	// 0.
	EXPECT_EQ(s.mean(), 0.0);
	EXPECT_EQ(s.variance(), 0.0);
	s.push(7);
	EXPECT_EQ(s.mean(), 7.0);
	EXPECT_EQ(s.variance(), 0.0);
	s.clear();
	for (double x : {2.0, 4.0, 9.0}) s.push(x);
	EXPECT_DOUBLE_EQ(s.mean(), 5.0);
	// The squared deviations 9, 1 and 16 sum to 26, divided by n - 1 = 2. Had clear kept the 7,
	// the mean would be 5.5.
	EXPECT_DOUBLE_EQ(s.variance(), 13.0);
	EXPECT_EQ(s.size(), 3u);
}
