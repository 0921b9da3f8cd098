// Simulated 1x data imputed by VESTRIX_phase, checked against the true
// genotypes: the squared correlations and genotype counts that
// VESTRIX_concordance reports per frequency bin must match those computed here
// straight from the files with bcftools.
#include "concordance_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>

namespace {

struct pooled {
	std::vector<std::pair<double, double>> ds, gt;
	std::array<uint64_t, 3> totals{}, mismatches{};
};

}  // namespace

TEST(ConcordanceSimulated, PerBinRsquareMatchesDirectComputation) {
	e2e::scratch_dir dir;
	e2e::simulated sim = e2e::simulate(
		dir, "--reference-samples 100 --target-samples 20 --sites 600 --length 300000 --depth 1 --seed 7");
	ASSERT_EQ(sim.exit_code, 0);
	std::string imputed = dir.path("imputed.bcf");
	e2e::result r = e2e::phase(sim, imputed, {"chr20:1-300000"});
	ASSERT_EQ(r.exit_code, 0) << r.out;

	// The panel frequency written by the phasing program (INFO/RAF) serves as the frequency file.
	std::string list = dir.path("list.txt"), out = dir.path("conc");
	e2e::write_file(list, "chr20 " + imputed + " " + sim.truth + " " + imputed + "\n");
	const std::vector<double> bins = {0, 0.0125, 0.0525, 0.2025, 0.5};
	r = e2e::run("VESTRIX_concordance", {"--input", list, "--output", out, "--gt-validation", "--af-tag", "RAF",
										 "--minDP", "0", "--minPROB", "0.9", "--thread", "2", "--bins", "0", "0.0125",
										 "0.0525", "0.2025", "0.5"});
	ASSERT_EQ(r.exit_code, 0) << r.out;

	std::vector<std::string> imp = e2e::lines(e2e::bcftools_query(imputed, "%POS %RAF[ %DS:%GP]\\n"));
	std::vector<std::string> truth = e2e::lines(e2e::bcftools_query(sim.truth, "%POS[ %GT]\\n"));
	ASSERT_EQ(imp.size(), truth.size());
	std::vector<pooled> expected(bins.size() - 1);
	for (size_t v = 0; v < imp.size(); v++) {
		std::vector<std::string> a = conc::fields(imp[v]), t = conc::fields(truth[v]);
		ASSERT_EQ(a[0], t[0]);
		ASSERT_EQ(a.size(), t.size() + 1);
		// Minor-allele frequency: the classes then count copies of the minor allele.
		float raf = std::stof(a[1]);
		bool flip = raf > 0.5f;
		float maf = std::min(1.0f - raf, raf);
		int b = -1;
		for (size_t k = 0; k + 1 < bins.size() && b < 0; k++)
			if (bins[k] < maf && maf <= bins[k + 1]) b = (int)k;
		if (b < 0) continue;
		for (size_t s = 1; s < t.size(); s++) {
			int x = e2e::alt_count(t[s]);
			std::vector<std::string> dsgp;
			std::replace(a[s + 1].begin(), a[s + 1].end(), ':', ' ');
			std::replace(a[s + 1].begin(), a[s + 1].end(), ',', ' ');
			dsgp = conc::fields(a[s + 1]);
			double ds = std::stod(dsgp[0]), g[3] = {std::stod(dsgp[1]), std::stod(dsgp[2]), std::stod(dsgp[3])};
			if (flip) {
				x = 2 - x;
				ds = 2 - ds;
				std::swap(g[0], g[2]);
			}
			int best = (g[1] > g[0] && g[1] > g[2]) ? 1 : (g[2] > g[0] && g[2] > g[1]) ? 2 : 0;
			expected[b].ds.emplace_back(ds, x);
			expected[b].gt.emplace_back(best, x);
			expected[b].totals[x]++;
			expected[b].mismatches[x] += (best != x);
		}
	}

	std::vector<std::string> rsq = e2e::lines(e2e::read_file(out + ".rsquare.grp.txt.gz"));
	ASSERT_EQ(rsq.size(), bins.size() - 1);
	size_t checked = 0;
	printf("MAF bin  genotypes  r2(DS) reported  r2(DS) from files\n");
	for (size_t b = 0; b < expected.size(); b++) {
		SCOPED_TRACE(b);
		std::vector<std::string> line = conc::fields(rsq[b]);
		ASSERT_EQ(line.size(), 5u);
		const pooled& e = expected[b];
		EXPECT_EQ(line[1], std::to_string(e.ds.size()));
		if (e.ds.size() < 2) continue;
		double r2_ds = std::pow(conc::pearson(e.ds), 2), r2_gt = std::pow(conc::pearson(e.gt), 2);
		printf("%7zu  %9zu  %15s  %17.6f\n", b, e.ds.size(), line[4].c_str(), r2_ds);
		// GP and DS reach the test as 3-decimal text, as the phasing program rounds them.
		conc::expect_number(line[4], r2_ds, 1e-4);
		conc::expect_number(line[3], r2_gt, 1e-4);
		std::vector<std::string> counts = conc::row(out + ".error.grp.txt.gz", "GCsVAF", 1, std::to_string(b));
		for (int c = 0; c < 3; c++) {
			EXPECT_EQ(counts[4 + c], std::to_string(e.totals[c] - e.mismatches[c]));
			EXPECT_EQ(counts[7 + c], std::to_string(e.mismatches[c]));
		}
		checked++;
	}
	EXPECT_GE(checked, 3u);
	// Imputation from 1x reads must beat chance at common variants by far.
	EXPECT_GT(std::stod(conc::fields(rsq.back())[4]), 0.5);
}
