/*
 * Runs simulation, phasing and VESTRIX_stats end to end, then compares the statistics tables with
 * the INFO fields stored in the phased BCF. The first test matches info scores by position on data
 * of depth 1; the second matches allele frequencies row by row with some haploid targets. Both
 * index the phased file before listing it, because the statistics program refuses a file without
 * an index.
 */
#include "e2e.h"
#include "string_utils.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>

// The phasing program's INFO/INFO is computed from the GP values it writes;
// recomputing it from those values must agree up to the last rounding step.
TEST(StatsAgreement, InfoScoreMatchesThePhasingProgram) {
	e2e::scratch_dir dir;
	e2e::simulated sim = e2e::simulate(
		dir, "--reference-samples 100 --target-samples 12 --sites 800 --length 500000 --depth 1 --seed 5");
	ASSERT_EQ(sim.exit_code, 0);
	std::string phased = dir.path("phased.bcf");
	e2e::phase_options without_map{"chr20:1-500000"};
	without_map.with_map = false;
	e2e::result r = e2e::phase(sim, phased, without_map);
	ASSERT_EQ(r.exit_code, 0) << r.out;
	ASSERT_EQ(e2e::shell("bcftools index '" + phased + "'").exit_code, 0);
	e2e::write_file(dir.path("list.txt"), "chr20 " + phased + "\n");
	r = e2e::run("VESTRIX_stats", {"-I", dir.path("list.txt"), "-O", dir.path("qc")});
	ASSERT_EQ(r.exit_code, 0) << r.out;

	std::map<int, double> written;
	// The doubled backslash hands bcftools a literal \n, which its format string turns into a line
	// break per record.
	for (const auto& line : e2e::lines(e2e::bcftools_query(phased, "%POS %INFO/INFO\\n"))) {
		std::vector<std::string> tok;
		stb.split(line, tok);
		// Two records at one position would collapse into one entry here, and the row count below
		// would no longer match.
		written[std::stoi(tok[0])] = std::stod(tok[1]);
	}
	int rows = 0, equal = 0, imperfect = 0;
	for (const auto& line : e2e::lines(e2e::read_file(dir.path("qc.var.bed")))) {
		std::vector<std::string> tok;
		stb.split(line, tok, "\t");
		ASSERT_EQ(tok.size(), 10u);
		// The third column is the BED end, which equals the 1-based POS: a record at 100 is
		// written as 99, 100.
		int pos = std::stoi(tok[2]);
		// Must come before written[pos], which would insert a zero for an absent position and grow
		// the map.
		ASSERT_TRUE(written.count(pos)) << pos;
		double info = std::stod(tok[8]);
		// The table rounds scores to three decimals, so this admits one step of 0.001 plus
		// floating-point noise.
		EXPECT_NEAR(info, written[pos], 0.0011) << "position " << pos;
		rows++;
		equal += std::fabs(info - written[pos]) < 1e-6;
		imperfect += info < 0.99;
	}
	std::cout << rows << " rows, " << equal << " equal scores, " << imperfect << " below 0.99\n";
	EXPECT_EQ(rows, (int)written.size());
	// Low depth leaves uncertain sites, so the scores are not all 1.
	EXPECT_GT(imperfect, 50);
	// Integer division rounds the bound down: 799 rows would need 783 equal scores.
	EXPECT_GE(equal, rows * 98 / 100);
}

// With haploid targets the phasing program's INFO/AF divides the dosages by
// the number of target haplotypes; the statistics must count them the same way.
TEST(StatsAgreement, AlleleFrequencyOfHaploidTargetsMatchesThePhasingProgram) {
	e2e::scratch_dir dir;
	e2e::simulated sim = e2e::simulate(dir,
									   "--reference-samples 60 --target-samples 8 --haploid-targets 3 --sites 300 "
									   "--length 300000 --depth 2 --seed 9");
	ASSERT_EQ(sim.exit_code, 0);
	std::string phased = dir.path("phased.bcf");
	e2e::result r = e2e::phase(sim, phased, e2e::phase_options{"chr20:1-300000", "", {"--samples-file", sim.samples}});
	ASSERT_EQ(r.exit_code, 0) << r.out;
	ASSERT_EQ(e2e::shell("bcftools index -f '" + phased + "'").exit_code, 0);
	e2e::write_file(dir.path("list.txt"), "chr20 " + phased + "\n");
	r = e2e::run("VESTRIX_stats", {"-I", dir.path("list.txt"), "-O", dir.path("qc")});
	ASSERT_EQ(r.exit_code, 0) << r.out;

	std::vector<std::string> written = e2e::lines(e2e::bcftools_query(phased, "%INFO/AF\\n"));
	std::vector<std::string> rows = e2e::lines(e2e::read_file(dir.path("qc.var.bed")));
	ASSERT_EQ(rows.size(), written.size());
	// Rows pair up by index, so both lists must keep the record order of the file and have the
	// same length.
	for (size_t v = 0; v < rows.size(); v++) {
		std::vector<std::string> tok;
		stb.split(rows[v], tok, "\t");
		EXPECT_NEAR(std::stod(tok[6]), std::stod(written[v]), 1e-5) << rows[v];
		// std::stod parses "nan" without throwing, so an undefined score needs its own check.
		EXPECT_FALSE(std::isnan(std::stod(tok[8]))) << rows[v];
	}
	for (const auto& line : e2e::lines(e2e::read_file(dir.path("qc.spl.txt")))) {
		std::vector<std::string> tok;
		stb.split(line, tok, "\t");
		// Three posteriors summing to one have a maximum of at least 1/3, two of at least 1/2;
		// both per-sample means must exceed 1/2.
		EXPECT_GT(std::stod(tok[1]), 0.5) << line;
		EXPECT_GT(std::stod(tok[2]), 0.5) << line;
	}
}
