// Every program under an address-space limit (ulimit -v), from the smallest
// that lets it start up to one where it succeeds: either a complete output,
// or exit code 1 with an ERROR naming what ran out and no file left under the
// output's name; never a signal, an abort or a hang.
#include "program_runs.h"

#include <gtest/gtest.h>

using program_runs::program_case;

TEST(MemoryLimits, EveryProgramEndsInACompleteOutputOrAnErrorWithoutOutput) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
	GTEST_SKIP() << "a sanitizer's shadow memory does not fit under the limits";
#endif
	if (getenv("ASAN_OPTIONS") || getenv("TSAN_OPTIONS")) GTEST_SKIP() << "sanitizer run";
	e2e::scratch_dir dir;
	const std::vector<program_case> cases = program_runs::every_program(dir);
	ASSERT_FALSE(cases.empty());
	for (const program_case& c : cases) {
		SCOPED_TRACE(c.program);
		const std::string base = dir.path(c.program);
		const e2e::result free_run = program_runs::run_in(base, c);
		ASSERT_EQ(free_run.exit_code, 0) << free_run.out;
		const std::map<std::string, std::string> complete = program_runs::outputs_in(base);
		ASSERT_FALSE(complete.empty());

		// Each run under a limit: a complete output, or an ERROR naming what
		// ran out and nothing under the output's name.
		auto succeeds_under = [&](long limit) {
			SCOPED_TRACE("ulimit -v " + std::to_string(limit));
			const std::string folder = base + "_" + std::to_string(limit);
			const e2e::result r = program_runs::run_in(folder, c, limit);
			if (r.exit_code == 0) {
				EXPECT_EQ(program_runs::outputs_in(folder), complete);
				return true;
			}
			EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
			std::string error;
			for (const std::string& line : e2e::lines(e2e::strip_ansi(r.out)))
				if (line.rfind("ERROR: ", 0) == 0) error = line;
			EXPECT_TRUE(e2e::has(error, "ERROR: Not enough memory") || e2e::has(error, " threads") ||
			            e2e::has(error, "Cannot allocate memory"))
			    << r.out << r.err;
			EXPECT_EQ(program_runs::files_in(folder), std::vector<std::string>()) << r.out;
			return false;
		};
		// The smallest limit that lets the program start (its help answered),
		// then limits between it and one that suffices, halving the gap: they
		// close in on the least the run needs, where it runs out at its last
		// and largest steps (the writing among them).
		const program_case help{c.program, {"--help"}};
		long low = 1000, high = 400000;
		while (high - low > 500) {
			const long mid = (low + high) / 2;
			(program_runs::run_in(base + "_help", help, mid).exit_code == 0 ? high : low) = mid;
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

// A damaged record whose length claims a block of 4 GB: under an address-space
// limit htslib cannot get the block and reports a read error, which is the
// damage, not the memory, to name.
TEST(MemoryLimits, RecordClaimingAHugeBlockIsReportedAsDamage) {
	e2e::scratch_dir dir;
	const std::vector<program_case> cases = program_runs::every_program(dir);
	ASSERT_FALSE(cases.empty());
	// The length field of a record in the last data block is changed and only
	// that block compressed again: the index still finds every earlier block.
	const std::string patch = R"(
import struct, sys, zlib
name = sys.argv[1]
data = open(name, 'rb').read()
blocks, off = [], 0
while off < len(data):
    size = struct.unpack('<H', data[off + 16:off + 18])[0] + 1
    blocks.append(data[off:off + size])
    off += size
raw = [zlib.decompressobj(-15).decompress(b[18:-8]) for b in blocks]
text = b''.join(raw)
p = 9 + struct.unpack('<I', text[5:9])[0]
starts = []
while p < len(text):
    starts.append(p)
    p += 8 + sum(struct.unpack('<II', text[p:p + 8]))
first = sum(len(r) for r in raw[:-2])
at = [s for s in starts if first <= s and s + 8 <= first + len(raw[-2])][0] - first
block = bytearray(raw[-2])
block[at:at + 4] = struct.pack('<I', 0xFFFFFF00)
c = zlib.compressobj(6, zlib.DEFLATED, -15)
body = c.compress(bytes(block)) + c.flush()
head = b'\x1f\x8b\x08\x04\x00\x00\x00\x00\x00\xff\x06\x00BC\x02\x00' + struct.pack('<H', 25 + len(body))
tail = struct.pack('<II', zlib.crc32(bytes(block)) & 0xffffffff, len(block))
open(name, 'wb').write(b''.join(blocks[:-2]) + head + body + tail + blocks[-1])
)";
	e2e::write_file(dir.path("patch.py"), patch);
	const std::string damaged = dir.path("damaged.bcf");
	ASSERT_EQ(e2e::shell("cp '" + dir.path("phased.bcf") + "' '" + damaged + "' && cp '" + dir.path("phased.bcf.csi") +
	                     "' '" + damaged + ".csi' && python3 '" + dir.path("patch.py") + "' '" + damaged + "'")
	              .exit_code,
	          0);
	e2e::write_file(dir.path("damaged.txt"), "chr20 " + damaged + "\n");
	const std::vector<program_case> readers = {
	    {"VESTRIX_sample", {"--input", damaged, "--solve", "--output", "OUT/s.bcf"}},
	    {"VESTRIX_stats", {"--input", dir.path("damaged.txt"), "--output", "OUT/qc"}}};
	for (const program_case& c : readers)
		for (long limit : {0L, 300000L}) {
			// A sanitizer's shadow memory does not fit under the limit.
			if (limit && (getenv("ASAN_OPTIONS") || getenv("TSAN_OPTIONS"))) continue;
			SCOPED_TRACE(c.program + " under " + std::to_string(limit));
			const e2e::result r = program_runs::run_in(dir.path(c.program + std::to_string(limit)), c, limit);
			EXPECT_EQ(r.exit_code, 1);
			const std::string screen = e2e::strip_ansi(r.out);
			EXPECT_TRUE(e2e::has(screen, "ERROR: Failed to read") && e2e::has(screen, "[" + damaged + "]")) << screen;
			EXPECT_FALSE(e2e::has(screen, "memory")) << screen;
		}
}
