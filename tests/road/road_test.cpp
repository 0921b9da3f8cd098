// The whole road of an imputation, as the README's main job runs it, on a
// smaller simulated example: chunk, phase every chunk, ligate, solve,
// concordance against the truth and statistics.
#include "e2e.h"

#include <gtest/gtest.h>

#include <sstream>

#ifndef VESTRIX_SOURCE_DIR
#error "VESTRIX_SOURCE_DIR must be defined"
#endif

namespace {

std::vector<std::string> fields(const std::string& line, char sep = ' ') {
	std::vector<std::string> out;
	std::istringstream s(line);
	std::string f;
	while (std::getline(s, f, sep)) out.push_back(f);
	return out;
}

}  // namespace

TEST(Road, ChunkPhaseLigateSolveAndMeasure) {
	e2e::scratch_dir dir;
	std::string out = dir.path("road");
	e2e::result r = e2e::shell("bash '" + std::string(VESTRIX_SOURCE_DIR) + "/scripts/run_road.sh' --small --no-setup --bin '" +
							   e2e::program_path("") + "' --out '" + out + "'");
	ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
	EXPECT_NE(r.out.find("Imputation accuracy by minor allele frequency bin"), std::string::npos);

	// The ligated file holds, site for site and in order, the union of the chunk windows.
	std::vector<std::string> chunks = e2e::lines(e2e::read_file(out + "/chunks.txt"));
	ASSERT_GE(chunks.size(), 2u) << "the small example must make several chunks";
	std::string from_windows;
	for (const std::string& line : chunks) {
		std::vector<std::string> c = fields(line, '\t');
		ASSERT_GE(c.size(), 4u);
		from_windows += e2e::bcftools_query(out + "/chunks/chunk_" + c[0] + ".bcf", "%CHROM:%POS:%REF:%ALT\\n",
											"-t " + c[3]);
	}
	std::string ligated = e2e::bcftools_query(out + "/ligated.bcf", "%CHROM:%POS:%REF:%ALT\\n");
	EXPECT_FALSE(ligated.empty());
	EXPECT_EQ(ligated, from_windows);
	EXPECT_TRUE(e2e::file_exists(out + "/ligated.bcf.csi"));
	// Every site of the panel that the targets hold is imputed once.
	EXPECT_EQ(e2e::lines(ligated).size(),
			  e2e::lines(e2e::bcftools_query(out + "/sim.truth.bcf", "%POS\\n")).size());

	// The solved pairs keep the sites and are phased throughout.
	std::string solved = e2e::bcftools_query(out + "/haplotypes.bcf", "%CHROM:%POS:%REF:%ALT\\n");
	EXPECT_EQ(solved, ligated);
	std::string gts = e2e::bcftools_query(out + "/haplotypes.bcf", "[%GT\\n]");
	EXPECT_EQ(gts.find('/'), std::string::npos);
	EXPECT_EQ(e2e::shell("bcftools view -H '" + out + "/haplotypes.bcf' | cut -f9 | sort -u").out, "GT\n");

	// Accuracy against the truth: a working pipeline imputes common variants at
	// 1x well above what one read per site gives without the panel.
	std::vector<std::string> rsq = e2e::lines(e2e::read_file(out + "/concordance.rsquare.grp.txt.gz"));
	ASSERT_EQ(rsq.size(), 5u);
	for (size_t b = 2; b < rsq.size(); b++) {
		std::vector<std::string> f = fields(rsq[b]);
		ASSERT_EQ(f.size(), 5u);
		SCOPED_TRACE(rsq[b]);
		EXPECT_GT(std::stoi(f[1]), 1000);
		EXPECT_GT(std::stod(f[4]), 0.7);
	}

	// Statistics: one row per ligated site, one per sample.
	EXPECT_EQ(e2e::lines(e2e::read_file(out + "/stats.var.bed")).size(), e2e::lines(ligated).size());
	EXPECT_GE(e2e::lines(e2e::read_file(out + "/stats.spl.txt")).size(), 12u);
}
