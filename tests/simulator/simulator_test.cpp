/*
 * Runs the simulator in a scratch directory and checks the files it leaves, mostly by reading them
 * back through bcftools. The tests cover repeatability by seed, the statistics of a large panel,
 * the ploidy of the targets and the refusal of impossible requests. read_panel turns phased
 * genotypes into a matrix of alleles, from which the frequency and linkage figures are computed.
 * Sampled quantities are held to ranges, while positions, counts and formats must match exactly.
 */
#include "e2e.h"
#include "string_utils.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>

namespace {

struct panel {
	std::vector<int> pos;
	std::vector<std::vector<int>> hap;  // per site, alleles of every haplotype
};

// "0|1" columns of a phased file, one row per site.
panel read_panel(const std::string& file) {
	panel p;
	// The doubled backslashes leave \t and \n for bcftools to expand.
	for (const auto& line : e2e::lines(e2e::bcftools_query(file, "%POS[\\t%GT]\\n"))) {
		std::vector<std::string> tok;
		stb.split(line, tok, "\t");
		p.pos.push_back(std::stoi(tok[0]));
		std::vector<int> row;
		for (size_t i = 1; i < tok.size(); ++i) {
			// Three characters leave room for one digit on each side of the bar, so a haploid call
			// fails here. Sample i, counted from 0, fills columns 2i and 2i+1 of the row.
			EXPECT_EQ(tok[i].size(), 3u) << tok[i];
			EXPECT_EQ(tok[i][1], '|') << tok[i];
			row.push_back(tok[i][0] - '0');
			row.push_back(tok[i][2] - '0');
		}
		p.hap.push_back(row);
	}
	return p;
}

}  // namespace

TEST(Simulator, SameSeedSameFilesOtherSeedOtherData) {
	e2e::scratch_dir dir;
	std::string args = "--reference-samples 30 --target-samples 4 --sites 300 --length 100000 --depth 2";
	ASSERT_EQ(e2e::simulate(dir, args + " --seed 7", "a").exit_code, 0);
	ASSERT_EQ(e2e::simulate(dir, args + " --seed 7", "b").exit_code, 0);
	ASSERT_EQ(e2e::simulate(dir, args + " --seed 8", "c").exit_code, 0);
	for (std::string kind : {"reference", "target", "truth"}) {
		SCOPED_TRACE(kind);
		// With -H only the records are compared, so header lines that differ between runs do not
		// matter.
		auto body = [&](const std::string& p) { return e2e::shell("bcftools view -H " + p + "." + kind + ".bcf").out; };
		EXPECT_EQ(body(dir.path("a")), body(dir.path("b")));
		EXPECT_NE(body(dir.path("a")), body(dir.path("c")));
		EXPECT_TRUE(e2e::file_exists(dir.path("a." + kind + ".bcf.csi")));
	}
	EXPECT_EQ(e2e::read_file(dir.path("a.gmap.txt")), e2e::read_file(dir.path("b.gmap.txt")));
}

TEST(Simulator, PanelHasRareVariantsLinkageAndReadDepth) {
	e2e::scratch_dir dir;
	e2e::simulated r = e2e::simulate(dir, "--reference-samples 300 --target-samples 40 --sites 3000 "
										  "--length 1500000 --depth 1.5 --chr 22 --start 1000 --seed 3");
	ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
	std::string p = r.prefix;

	panel ref = read_panel(p + ".reference.bcf");
	ASSERT_EQ(ref.pos.size(), 3000u);
	EXPECT_GE(ref.pos.front(), 1000);
	EXPECT_LE(ref.pos.back(), 1000 + 1500000 - 1);
	// Sorted and without equal neighbours together mean strictly rising positions, so no two sites
	// share one.
	EXPECT_TRUE(std::is_sorted(ref.pos.begin(), ref.pos.end()));
	EXPECT_EQ(std::adjacent_find(ref.pos.begin(), ref.pos.end()), ref.pos.end());
	// 300 diploid samples give 600 haplotypes.
	ASSERT_EQ(ref.hap[0].size(), 600u);

	// Allele-frequency spectrum: most sites rare, yet plenty of common ones.
	std::vector<double> maf;
	for (const auto& row : ref.hap) {
		// The minor allele is whichever is rarer: 540 ALT alleles among 600 give f = 0.9 and a
		// frequency of 0.1.
		double f = std::accumulate(row.begin(), row.end(), 0.0) / row.size();
		maf.push_back(std::min(f, 1 - f));
	}
	// hi is excluded, which is why the second call below goes to 0.51: a frequency of exactly 0.5
	// still counts.
	auto share = [&](double lo, double hi) {
		return std::count_if(maf.begin(), maf.end(), [&](double m) { return m >= lo && m < hi; }) / (double)maf.size();
	};
	EXPECT_GT(share(0, 0.01), 0.3);
	EXPECT_GT(share(0.05, 0.51), 0.1);

	// Linkage: neighbouring common sites are correlated, sites half the region apart hardly.
	std::vector<size_t> common;
	// A frequency of at least 0.1 also means both alleles occur, so the variances that r2 divides
	// by are not zero.
	for (size_t s = 0; s < ref.hap.size(); ++s)
		if (maf[s] >= 0.1) common.push_back(s);
	ASSERT_GT(common.size(), 100u);
	// Squared correlation of two sites over the haplotypes. The sums are not divided by their
	// number, since that factor cancels in the quotient.
	auto r2 = [&](size_t a, size_t b) {
		const auto &x = ref.hap[a], &y = ref.hap[b];
		double mx = std::accumulate(x.begin(), x.end(), 0.0) / x.size(),
			   my = std::accumulate(y.begin(), y.end(), 0.0) / y.size(), cxy = 0, vx = 0, vy = 0;
		for (size_t h = 0; h < x.size(); ++h)
			cxy += (x[h] - mx) * (y[h] - my), vx += (x[h] - mx) * (x[h] - mx), vy += (y[h] - my) * (y[h] - my);
		return cxy * cxy / (vx * vy);
	};
	double near = 0, far = 0;
	// Distance is counted in common sites, not bases: site i is paired with site i + half. near
	// and far are both means, as each term is divided by the number of pairs.
	size_t half = common.size() / 2;
	for (size_t i = 0; i + 1 < common.size(); ++i) near += r2(common[i], common[i + 1]) / (common.size() - 1);
	for (size_t i = 0; i < half; ++i) far += r2(common[i], common[i + half]) / half;
	EXPECT_GT(near, 0.2);
	EXPECT_LT(far, 0.05);
	EXPECT_GT(near, 5 * far);

	// Reads: Poisson depth (mean and share of sites without a read), PL from them.
	std::vector<std::string> rows = e2e::lines(e2e::bcftools_query(p + ".target.bcf", "[%DP\\t%PL\\n]"));
	// One row for each target at each site: 3000 x 40 = 120000.
	ASSERT_EQ(rows.size(), 3000u * 40u);
	double dp_sum = 0, zero = 0;
	for (const auto& row : rows) {
		std::vector<std::string> tok;
		// Splitting at tabs and commas gives the depth and three likelihoods; without reads these
		// are all 0.
		stb.split(row, tok, "\t,");
		ASSERT_EQ(tok.size(), 4u) << row;
		int dp = std::stoi(tok[0]);
		dp_sum += dp;
		if (dp == 0) {
			++zero;
			EXPECT_EQ(row, "0\t0,0,0");
		}
	}
	// A Poisson count with mean 1.5 is zero with probability exp(-1.5), about 0.223.
	EXPECT_NEAR(dp_sum / rows.size(), 1.5, 0.05);
	EXPECT_NEAR(zero / rows.size(), std::exp(-1.5), 0.02);
	// Asking for a region makes bcftools use the index, so this also shows that the truth file has
	// a usable one.
	std::vector<std::string> chroms = e2e::lines(e2e::bcftools_query(p + ".truth.bcf", "%CHROM\\n", "-r 22"));
	EXPECT_EQ(chroms.size(), 3000u);
	EXPECT_EQ(chroms.front(), "22");

	std::vector<std::string> map = e2e::lines(e2e::read_file(p + ".gmap.txt"));
	EXPECT_EQ(map[0], "pos chr cM");
	EXPECT_EQ(map[1].rfind("1000 22 0.0", 0), 0u) << map[1];
	// 1.5 million bases must span 1.5 cM, that is 1 cM per million bases; stod skips the blank in
	// front of the number.
	EXPECT_NEAR(std::stod(map.back().substr(map.back().rfind(' '))), 1.5, 1e-6);
}

TEST(Simulator, HaploidAndMixedTargets) {
	e2e::scratch_dir dir;
	// haploid is how many of the three targets are haploid, and pl is what the last target must
	// show. Depth 0 makes all likelihoods 0, so only their number tells the ploidy: two values for
	// haploid, three for diploid.
	struct tcase {
		int haploid;
		std::string truth_gt, pl;
	};
	for (tcase c : std::vector<tcase>{{3, "0|0", "0,0"}, {1, "0|0", "0,0,0"}}) {
		SCOPED_TRACE(c.haploid);
		std::string h = "h" + std::to_string(c.haploid), p = dir.path(h);
		ASSERT_EQ(e2e::simulate(dir, "--reference-samples 10 --target-samples 3 --sites 50 --length 1000 --depth 0 "
									 "--haploid-targets " + std::to_string(c.haploid), h).exit_code, 0);
		std::vector<std::string> gts = e2e::lines(e2e::bcftools_query(p + ".truth.bcf", "[%GT ]\\n"));
		std::vector<std::string> pls = e2e::lines(e2e::bcftools_query(p + ".target.bcf", "[%PL ]\\n"));
		std::vector<std::string> tok;
		stb.split(gts[0], tok, " ");
		// The query puts a blank after every sample, the last one too; it must not add a fourth
		// token.
		ASSERT_EQ(tok.size(), 3u);
		EXPECT_EQ(tok[0].size(), 1u);
		// The haploid targets come first: with one of them the last target is still diploid, and
		// its genotype has three characters.
		EXPECT_EQ(tok[2].size(), c.haploid == 3 ? 1u : 3u);
		stb.split(pls[0], tok, " ");
		EXPECT_EQ(tok[0], "0,0");
		EXPECT_EQ(tok[2], c.pl);
		EXPECT_EQ(e2e::lines(e2e::read_file(p + ".samples.txt"))[0], "TGT000001 1");
	}
}

TEST(Simulator, RefusesImpossibleSizes) {
	e2e::scratch_dir dir;
	// The first case asks for 100 sites in 50 bases, which have no room for distinct positions.
	for (std::string args : {"--sites 100 --length 50", "--reference-samples 0", "--haploid-targets 20",
							 "--depth -1"}) {
		SCOPED_TRACE(args);
		e2e::result r = e2e::simulate(dir, args, "x");
		EXPECT_EQ(r.exit_code, 1) << r.out;
		EXPECT_NE(r.out.find("ERROR"), std::string::npos) << r.out;
	}
	// Ten sites just fit in ten bases, so the missing directory is what must stop this run.
	e2e::result r = e2e::simulate(dir, "--sites 10 --length 10", "no/such/dir/x");
	EXPECT_EQ(r.exit_code, 1);
	EXPECT_NE(r.out.find("Impossible to create output file [" + dir.path("no/such/dir/x.reference.bcf") + "]"),
			  std::string::npos)
		<< r.out;
}
