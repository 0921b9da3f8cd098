// Every program with one allocation failing, as a memory limit makes it fail:
// either a complete output, or exit code 1 with an ERROR naming what ran out
// and nothing left under the output's name or beside it; never a signal, an
// abort or a hang. The allocation is each of those of at least 1 kB that a
// run on one thread makes, in turn: they come in the same order in every
// run, so that every such site (the reading, the buffers of the writing, the
// index) fails in every run of the suite.
#include "memory_fault_runs.h"

#include <gtest/gtest.h>

using program_runs::program_case;

namespace {

// Allocations of at least this many bytes fail in turn.
const long least_bytes = 1024;
// Runs at once (the test's PROCESSORS).
const int workers = 8;

bool is_index(const std::string& name) { return name.size() > 4 && name.compare(name.size() - 4, 4, ".csi") == 0; }

}  // namespace

TEST(MemoryLimits, EveryProgramEndsInACompleteOutputOrAnErrorWithoutOutput) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
	GTEST_SKIP() << "a sanitizer's allocator comes before a preloaded one";
#endif
	if (getenv("ASAN_OPTIONS") || getenv("TSAN_OPTIONS")) GTEST_SKIP() << "sanitizer run";
	e2e::scratch_dir dir;
	const std::vector<program_case> cases = memory_fault_runs::every_program_on_one_thread(dir);
	ASSERT_FALSE(cases.empty());
	const std::vector<memory_fault_runs::fault_sweep> sweeps = memory_fault_runs::sweep_calls(
	    dir, cases, least_bytes, "allocations",
	    [](long k) { return "malloc:" + std::to_string(k) + ":" + std::to_string(least_bytes); }, "", workers);
	std::vector<int> failed_runs(sweeps.size(), 0);
	for (size_t i = 0; i < sweeps.size(); i++) {
		const memory_fault_runs::fault_sweep& s = sweeps[i];
		for (long k = 1; k <= s.calls; k++) {
			SCOPED_TRACE(s.c.program + ", allocation " + std::to_string(k) + " of " + std::to_string(s.calls) +
			             " failing");
			const e2e::result& r = s.runs[k - 1];
			if (r.exit_code == 0) {
				// The output whole; its index may be missing, with the warning that says so.
				std::map<std::string, std::string> expected = s.plain;
				if (e2e::has(e2e::strip_ansi(r.out), "WARNING: Problem building the index"))
					for (auto it = expected.begin(); it != expected.end();)
						it = is_index(it->first) ? expected.erase(it) : std::next(it);
				EXPECT_EQ(program_runs::outputs_in(s.folder(k)), expected) << r.out << r.err;
				continue;
			}
			failed_runs[i]++;
			EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
			const std::string error = memory_fault_runs::last_line(r, "ERROR: ");
			EXPECT_TRUE(e2e::has(error, "ERROR: Not enough memory") || e2e::has(error, "Cannot allocate memory") ||
			            e2e::has(error, " threads"))
			    << r.out << r.err;
			EXPECT_EQ(program_runs::files_in(s.folder(k)), std::vector<std::string>()) << r.out;
		}
	}
	// The library made runs fail: the sweep checked what it is for.
	for (size_t i = 0; i < sweeps.size(); i++) EXPECT_GT(failed_runs[i], 0) << sweeps[i].c.program;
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
