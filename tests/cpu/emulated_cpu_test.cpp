// The built programs on CPUs without AVX-512 (Haswell) and without AVX2
// (qemu64, plain x86-64), emulated by qemu-x86_64: they start, finish, and
// write the bytes of the native run. In-process tests cannot show this: on the
// test machine every instruction runs, whichever kernel table is forced.
#include "e2e.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

// qemu-x86_64 from PATH, empty when absent.
std::string qemu_path() {
	const char* path = std::getenv("PATH");
	std::string dirs = path ? path : "/usr/bin:/bin";
	size_t start = 0;
	while (start <= dirs.size()) {
		size_t end = dirs.find(':', start);
		if (end == std::string::npos) end = dirs.size();
		const std::string candidate = dirs.substr(start, end - start) + "/qemu-x86_64";
		if (end > start && access(candidate.c_str(), X_OK) == 0) return candidate;
		start = end + 1;
	}
	return "";
}

// AddressSanitizer's shadow memory is more than the emulator will map: the
// sanitizer build checks the code, the plain build the CPUs.
#if defined(__SANITIZE_ADDRESS__)
#define SKIP_WITHOUT_QEMU() GTEST_SKIP() << "programs built with AddressSanitizer do not run under qemu-user"
#else
#define SKIP_WITHOUT_QEMU()                                                                                          \
	if (qemu_path().empty())                                                                                         \
	GTEST_SKIP() << "qemu-x86_64 not found (Debian package qemu-user, installed by scripts/install_deps.sh)"
#endif

// A built program run on the emulated CPU.
e2e::result emulated(const std::string& cpu, const std::string& program, const std::vector<std::string>& args) {
	std::vector<std::string> argv = {"-cpu", cpu, e2e::program_path(program)};
	argv.insert(argv.end(), args.begin(), args.end());
	return e2e::run(qemu_path(), argv);
}

// What a user compares of an output: the text bcftools shows of a VCF/BCF file,
// the decompressed bytes of any other, without the run date.
std::string output_text(const std::string& path) {
	std::string text;
	const std::string name = path.substr(path.rfind('/') + 1);
	if (name.find(".bcf") != std::string::npos || name.find(".vcf") != std::string::npos) {
		const e2e::result r = e2e::shell("bcftools view --no-version '" + path + "'");
		EXPECT_EQ(r.exit_code, 0) << path << ": " << r.err;
		text = r.out;
	} else {
		text = e2e::read_file(path);
	}
	std::string kept;
	for (const std::string& line : e2e::lines(text))
		if (line.rfind("##fileDate=", 0) != 0) kept += line + "\n";
	return kept;
}

// Large enough that a lane added in another order, or a product fused into a
// multiply-add, changes some output bits; small enough for the emulator, which
// runs the program many times slower than the CPU: a case takes that many
// native runs' time on the machine at hand (plain x86-64 on one thread the
// longest), and longer still when other jobs share its cores (each case's
// ctest PROCESSORS keeps ctest -j from crowding them). Some haploid targets,
// and a state cap below the panel so that the draws run.
const char* phase_simulation = "--reference-samples 250 --target-samples 16 --haploid-targets 2 --sites 2500 "
                               "--length 1000000 --depth 1 --seed 7";

struct phase_case {
	std::string cpu;
	std::string threads;
};

void PrintTo(const phase_case& c, std::ostream* os) { *os << "-cpu " << c.cpu << " --thread " << c.threads; }

class PhaseOnEmulatedCpu : public testing::TestWithParam<phase_case> {};

TEST_P(PhaseOnEmulatedCpu, SameBytesAsTheNativeRun) {
	SKIP_WITHOUT_QEMU();
	e2e::scratch_dir dir;
	const e2e::simulated sim = e2e::simulate(dir, phase_simulation);
	ASSERT_EQ(sim.exit_code, 0) << sim.out << sim.err;
	auto args = [&](const std::string& output, const std::string& threads) {
		return std::vector<std::string>{"--input", sim.target, "--reference", sim.reference, "--map", sim.map,
		                                "--input-region", "chr20:1-1000000", "--output-region", "chr20:1-1000000",
		                                "--samples-file", sim.samples, "--output", output, "--thread", threads,
		                                "--seed", "42", "--init-states", "150", "--burnin", "2", "--main", "3"};
	};
	const e2e::result native = e2e::run("VESTRIX_phase", args(dir.path("native.bcf"), "1"));
	ASSERT_EQ(native.exit_code, 0) << native.out;
	const e2e::result r = emulated(GetParam().cpu, "VESTRIX_phase", args(dir.path("emulated.bcf"), GetParam().threads));
	ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
	const std::string want = output_text(dir.path("native.bcf"));
	ASSERT_GT(want.size(), 100000u);
	EXPECT_TRUE(output_text(dir.path("emulated.bcf")) == want) << "the phased file differs from the native one";
}

INSTANTIATE_TEST_SUITE_P(Cpus, PhaseOnEmulatedCpu,
                         testing::Values(phase_case{"Haswell", "1"}, phase_case{"Haswell", "2"},
                                         phase_case{"Haswell", "8"}, phase_case{"qemu64", "1"},
                                         phase_case{"qemu64", "2"}, phase_case{"qemu64", "8"}),
                         [](const testing::TestParamInfo<phase_case>& info) {
	                         return info.param.cpu + "_thread" + info.param.threads;
                         });

TEST(EmulatedCpu, EveryProgramStarts) {
	SKIP_WITHOUT_QEMU();
	for (const std::string cpu : {"qemu64", "Haswell"})
		for (const std::string program : {"VESTRIX_phase", "VESTRIX_chunk", "VESTRIX_ligate", "VESTRIX_sample",
		                                  "VESTRIX_concordance", "VESTRIX_stats", "VESTRIX_snparray"}) {
			SCOPED_TRACE(program + " on " + cpu);
			const e2e::result r = emulated(cpu, program, {"--help"});
			EXPECT_EQ(r.exit_code, 0) << r.err;
			EXPECT_TRUE(e2e::has(r.out, "--help")) << r.out;
		}
}

// A user's chain on plain x86-64: chunks of a panel, phased chunks ligated,
// solved, checked against the truth, summarised, and array calls. Each step
// runs natively, then emulated with the same arguments, and must write the same.
TEST(EmulatedCpu, OtherProgramsWriteTheNativeBytes) {
	SKIP_WITHOUT_QEMU();
	e2e::scratch_dir dir;
	const e2e::simulated sim = e2e::simulate(
		dir, "--reference-samples 100 --target-samples 10 --sites 800 --length 400000 --depth 1 --seed 11");
	ASSERT_EQ(sim.exit_code, 0) << sim.out << sim.err;
	auto step = [&](const std::string& program, const std::vector<std::string>& args,
	                const std::vector<std::string>& outputs) {
		SCOPED_TRACE(program);
		const e2e::result native = e2e::run(program, args);
		ASSERT_EQ(native.exit_code, 0) << native.out << native.err;
		std::vector<std::string> want;
		for (const std::string& output : outputs) want.push_back(output_text(dir.path(output)));
		const e2e::result r = emulated("qemu64", program, args);
		ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
		for (size_t i = 0; i < outputs.size(); i++) {
			EXPECT_FALSE(want[i].empty()) << outputs[i];
			EXPECT_TRUE(output_text(dir.path(outputs[i])) == want[i]) << outputs[i] << " differs from the native one";
		}
	};

	step("VESTRIX_chunk",
	     {"--input", sim.reference, "--region", "chr20", "--window-size", "150000", "--window-count", "200",
	      "--buffer-size", "50000", "--buffer-count", "50", "--output", dir.path("chunks.txt")},
	     {"chunks.txt"});
	std::string list;
	for (const std::string& line : e2e::lines(e2e::read_file(dir.path("chunks.txt")))) {
		const std::vector<std::string> f = e2e::fields(line);
		ASSERT_GE(f.size(), 4u) << line;
		const std::string out = dir.path("chunk" + f[0] + ".bcf");
		const e2e::result r = e2e::phase(sim, out, {f[2], f[3], {"--seed", "3"}});
		ASSERT_EQ(r.exit_code, 0) << r.out;
		list += out + "\n";
	}
	ASSERT_EQ(e2e::lines(list).size(), 2u) << "the test wants two chunks";
	e2e::write_file(dir.path("chunks.list"), list);
	step("VESTRIX_ligate", {"--input", dir.path("chunks.list"), "--output", dir.path("ligated.bcf")}, {"ligated.bcf"});
	step("VESTRIX_sample", {"--input", dir.path("ligated.bcf"), "--solve", "--output", dir.path("solved.bcf")},
	     {"solved.bcf"});

	e2e::write_file(dir.path("concordance.list"),
	                "chr20 " + dir.path("ligated.bcf") + " " + sim.truth + " " + dir.path("ligated.bcf") + "\n");
	step("VESTRIX_concordance",
	     {"--input", dir.path("concordance.list"), "--output", dir.path("conc"), "--gt-validation", "--af-tag", "RAF",
	      "--minDP", "0", "--minPROB", "0.9", "--bins", "0", "0.05", "0.5"},
	     {"conc.rsquare.grp.txt.gz", "conc.rsquare.spl.txt.gz", "conc.error.grp.txt.gz", "conc.error.spl.txt.gz",
	      "conc.error.cal.txt.gz"});

	e2e::write_file(dir.path("stats.list"), "chr20 " + dir.path("ligated.bcf") + "\n");
	step("VESTRIX_stats", {"-I", dir.path("stats.list"), "-O", dir.path("qc")}, {"qc.spl.txt", "qc.var.bed"});

	// Array calls need GT beside the likelihoods: the true genotypes on the targets' reads.
	const std::string calls = dir.path("calls.bcf");
	const e2e::result r = e2e::shell("bcftools annotate -a '" + sim.truth + "' -c FORMAT/GT -Ob -o '" + calls + "' '" +
	                                 sim.target + "' && bcftools index '" + calls + "'");
	ASSERT_EQ(r.exit_code, 0) << r.err;
	std::string sites;
	const std::vector<std::string> positions = e2e::lines(e2e::bcftools_query(sim.target, "%CHROM:%POS\\n"));
	for (size_t i = 0; i < positions.size(); i += 5) sites += positions[i] + "\n";
	e2e::write_file(dir.path("sites.txt"), sites);
	step("VESTRIX_snparray",
	     {"--input", calls, "--sites", dir.path("sites.txt"), "--region", "chr20", "--minPROB", "0.9", "--minDP", "0",
	      "--minMIS", "1", "--output", dir.path("array.bcf")},
	     {"array.bcf"});
}

}  // namespace
