/*
 * Runs the phasing program end to end on one small simulated region and checks its screen log,
 * output header and records, repeatability under a seed, handling of ploidy and fatal errors. The
 * fixture simulates the data once before the first test, and the tests then phase that same input
 * through the fixture's phase(), changing just the options and the output name. Results are read
 * back through bcftools or as text. The tests write into one shared folder, so a reused file name
 * replaces the earlier output.
 */
#include "e2e.h"
#include "string_utils.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>

namespace {

// One small simulated region shared by the tests of this file.
class PhaseRun : public testing::Test {
protected:
	static void SetUpTestSuite() {
		dir = new e2e::scratch_dir();
		sim = e2e::simulate(*dir, "--reference-samples 60 --target-samples 6 --sites 400 --length 200000 "
								  "--start 1001 --depth 2 --seed 21");
		ASSERT_EQ(sim.exit_code, 0) << sim.out << sim.err;
	}
	static void TearDownTestSuite() { delete dir; }

	static e2e::result phase(const std::string& output, std::vector<std::string> extra = {},
							 const std::string& n_main = "3") {
		// The iteration counts go in front, so options given by a test come after them on the
		// command line.
		extra.insert(extra.begin(), {"--burnin", "2", "--main", n_main});
		// The input region is the simulated span, 1001 to 1001 + 200000 - 1 = 201000. The output
		// region leaves out 50000 bases at each end, which gives the BUF check sites on both
		// sides.
		return e2e::phase(sim, output, {"chr20:1001-201000", "chr20:51001-151000", extra});
	}
	// The plain VCF text without its run date.
	static std::string without_date(const std::string& file) {
		std::string out;
		// The thread test passes a .vcf.gz and compares it with plain text, so read_file has to
		// return the decompressed content.
		for (const auto& l : e2e::lines(e2e::read_file(file)))
			if (l.rfind("##fileDate=", 0) != 0) out += l + "\n";
		return out;
	}
	static e2e::scratch_dir* dir;
	static e2e::simulated sim;
};
e2e::scratch_dir* PhaseRun::dir = nullptr;
e2e::simulated PhaseRun::sim;

}  // namespace

TEST_F(PhaseRun, WritesAChunkFileThatBcftoolsReads) {
	std::string out = dir->path("run.bcf");
	e2e::result r = phase(out);
	ASSERT_EQ(r.exit_code, 0) << r.out;
	std::string screen = e2e::strip_ansi(r.out);
	size_t p = 0;
	for (std::string step : {"\nInitialization:\n", "\nInitializing iteration\n", "\nBurn-in iteration [1/2]\n",
							 "\nBurn-in iteration [2/2]\n", "\nMain iteration [3/3]\n", "\nFinalization\n",
							 "  * done\n", "\nFinalization:\n", "BCF writing [Compressed / N=6 / L=400] (",
							 "  * Total running time = "}) {
		size_t q = screen.find(step, p);
		ASSERT_NE(q, std::string::npos) << step << "\n" << screen;
		// The search resumes at the start of the match, not after it: two titles in a row may
		// share one newline, which the first would otherwise use up.
		p = q;
	}
	EXPECT_NE(screen.find("  * HMM imputation [#states="), std::string::npos);

	EXPECT_EQ(e2e::shell("bcftools view " + out + " > /dev/null").exit_code, 0);
	std::string header = e2e::shell("bcftools view -h " + out).out;
	EXPECT_NE(header.find("\n##NMAIN=3\n##FPLOIDY=2\n"), std::string::npos) << header;
	// Every site of the input region is written; BUF marks those outside 51001-151000.
	std::vector<std::string> rows = e2e::lines(e2e::bcftools_query(out, "%POS %INFO/BUF\\n"));
	ASSERT_EQ(rows.size(), 400u);
	for (const auto& row : rows) {
		// stoi stops at the space, so only the position is read; the last character of the row is
		// the BUF flag.
		int pos = std::stoi(row);
		EXPECT_EQ(row.back() == '1', pos < 51001 || pos > 151000) << row;
	}
	// HS holds 3 iterations (bits 0-5); GT is unphased and agrees with the best GP.
	for (const auto& row : e2e::lines(e2e::bcftools_query(out, "[%GT %GP %HS\\n]"))) {
		std::vector<std::string> tok, gp;
		stb.split(row, tok, " ");
		stb.split(tok[1], gp, ",");
		ASSERT_EQ(gp.size(), 3u);
		EXPECT_TRUE(tok[0] == "0/0" || tok[0] == "0/1" || tok[0] == "1/1") << row;
		// Two bits for each of 3 iterations make 6 bits, so the largest value is 63.
		EXPECT_LT(std::stoi(tok[2]), 64);
		// GP is ordered by number of alternate alleles, so the index of its maximum is the
		// expected allele count.
		int best = std::max_element(gp.begin(), gp.end(), [](auto& a, auto& b) { return std::stof(a) < std::stof(b); }) -
				   gp.begin();
		// Near ties are skipped, since rounding of the printed values could decide them.
		if (std::stof(gp[best]) > 0.51f) {
			// Adds the two allele digits: "0/1" gives 0 + 1 = 1, which must be the best index.
			EXPECT_EQ(tok[0][0] - '0' + tok[0][2] - '0', best) << row;
		}
	}
}

TEST_F(PhaseRun, OneSeedGivesTheSameBytesWhateverTheThreadCount) {
	ASSERT_EQ(phase(dir->path("a.vcf"), {"--seed", "5"}).exit_code, 0);
	ASSERT_EQ(phase(dir->path("b.vcf"), {"--seed", "5"}).exit_code, 0);
	ASSERT_EQ(phase(dir->path("c.vcf"), {"--seed", "6"}).exit_code, 0);
	const std::string one = without_date(dir->path("a.vcf"));
	// Compared as a bool, so a failure prints the short message and not two whole files.
	EXPECT_TRUE(one == without_date(dir->path("b.vcf"))) << "a second run with the same seed differs";
	// Guards against a seed that is ignored, which would pass the check above.
	EXPECT_NE(one, without_date(dir->path("c.vcf")));

	// More workers than samples: the extra ones find no job.
	for (std::string threads : {"3", "16"}) {
		SCOPED_TRACE(threads);
		std::string out = dir->path("t" + threads + ".vcf.gz");
		e2e::result r = phase(out, {"--seed", "5", "--thread", threads});
		ASSERT_EQ(r.exit_code, 0) << r.out;
		EXPECT_NE(r.out.find("VCF writing [Compressed / N=6 / L=400]"), std::string::npos);
		EXPECT_TRUE(without_date(out) == one) << "differs from the one-thread run";
	}
}

TEST_F(PhaseRun, MixedPloidyAndNoMainIteration) {
	std::string samples = dir->path("ploidy.txt");
	// Only two of the six targets are listed; the other four stay diploid.
	e2e::write_file(samples, "TGT000001 1\nTGT000002 1\n");
	std::string out = dir->path("mixed.bcf");
	ASSERT_EQ(phase(out, {"--samples-file", samples}).exit_code, 0);
	// The header value tells the cases apart: 2 when all samples are diploid, 1 when all are
	// haploid, -2 when both occur.
	EXPECT_NE(e2e::shell("bcftools view -h " + out).out.find("##FPLOIDY=-2\n"), std::string::npos);
	for (const auto& row : e2e::lines(e2e::bcftools_query(out, "[%GT:%GP ]\\n"))) {
		std::vector<std::string> tok;
		stb.split(row, tok, " ");
		ASSERT_EQ(tok.size(), 6u);
		EXPECT_EQ(tok[0].find('/'), std::string::npos) << row;  // haploid: one allele, two GP values
		EXPECT_EQ(std::count(tok[1].begin(), tok[1].end(), ','), 1) << row;
		EXPECT_EQ(tok[2][1], '/') << row;
	}

	std::string all_haploid = dir->path("haploid.txt");
	e2e::write_file(all_haploid, "TGT000001 1\nTGT000002 1\nTGT000003 1\nTGT000004 1\nTGT000005 1\nTGT000006 1\n");
	ASSERT_EQ(phase(dir->path("haploid.bcf"), {"--samples-file", all_haploid}).exit_code, 0);
	EXPECT_NE(e2e::shell("bcftools view -h " + dir->path("haploid.bcf")).out.find("##FPLOIDY=1\n"), std::string::npos);

	out = dir->path("nomain.vcf");
	ASSERT_EQ(phase(out, {}, "0").exit_code, 0);
	std::string body = e2e::bcftools_query(out, "[%GT:%DS:%GP:%HS ]\\n");
	// With no main iteration every row may hold only the characters of the default call; the next
	// check pins the first row exactly, as hom-ref with dosage 0, GP 1,0,0 and HS 0 for six
	// samples.
	EXPECT_EQ(body.find_first_not_of("0/:1,0 \n"), std::string::npos);
	EXPECT_EQ(e2e::lines(body)[0], "0/0:0:1,0,0:0 0/0:0:1,0,0:0 0/0:0:1,0,0:0 0/0:0:1,0,0:0 0/0:0:1,0,0:0 0/0:0:1,0,0:0 ");
	EXPECT_NE(e2e::read_file(out).find("\n##NMAIN=0\n"), std::string::npos);
}

TEST_F(PhaseRun, FatalErrors) {
	std::string pool = dir->path("pool.txt");
	e2e::write_file(pool, "NOBODY\n");
	struct tcase {
		std::string output;
		std::vector<std::string> extra;
		std::string message;
	};
	// The first case fails on the output path. The other two leave the first individual without
	// conditioning states, one through a pool naming no panel sample and one through a zero PBWT
	// depth.
	for (const tcase& c : std::vector<tcase>{
			 {dir->path("no/such/dir/out.bcf"), {}, "Impossible to create output file [" + dir->path("no/such/dir/out.bcf") + "]"},
			 {dir->path("x.bcf"), {"--init-pool", pool}, "States for individual 0 are zero. Error during selection."},
			 {dir->path("x.bcf"), {"--pbwt-depth", "0"}, "States for individual 0 are zero. Error during selection."},
		 }) {
		SCOPED_TRACE(c.message);
		e2e::result r = phase(c.output, c.extra);
		EXPECT_EQ(r.exit_code, 1);
		EXPECT_NE(e2e::strip_ansi(r.out).find("ERROR: " + c.message + "\n"), std::string::npos) << r.out;
	}
	// With threads a worker meets the error and ends the run.
	e2e::result r = phase(dir->path("x.bcf"), {"--init-pool", pool, "--thread", "4"});
	EXPECT_EQ(r.exit_code, 1);
	// Any worker may fail first, so the individual's number is not fixed and only the end of the
	// message is matched.
	EXPECT_NE(r.out.find("are zero. Error during selection."), std::string::npos) << r.out;
}
