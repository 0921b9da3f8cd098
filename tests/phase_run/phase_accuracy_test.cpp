#include "e2e.h"
#include "string_utils.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <map>

namespace {

// Pooled squared correlation and genotype concordance of one frequency bin.
struct bin_stats {
	double n = 0, sx = 0, sy = 0, sxx = 0, syy = 0, sxy = 0, agree = 0;
	void add(double x, double y, bool same) {
		n++, sx += x, sy += y, sxx += x * x, syy += y * y, sxy += x * y, agree += same;
	}
	double r2() const {
		double cov = sxy - sx * sy / n, vx = sxx - sx * sx / n, vy = syy - sy * sy / n;
		return (vx > 0 && vy > 0) ? cov * cov / (vx * vy) : NAN;
	}
	double concordance() const { return agree / n; }
};

}  // namespace

// 1x reads, 500 panel samples: imputed dosages must be far better than what
// the reads alone give, and close to the truth at common variants.
TEST(PhaseAccuracy, OneXDataAgainstTruth) {
	e2e::scratch_dir dir;
	e2e::simulated sim = e2e::simulate(
		dir, "--reference-samples 500 --target-samples 30 --sites 3000 --length 1000000 --depth 1 --seed 4");
	ASSERT_EQ(sim.exit_code, 0);
	std::string out = dir.path("out.bcf");
	e2e::result r = e2e::phase(sim, out, {"chr20:1-1000000"});
	ASSERT_EQ(r.exit_code, 0) << r.out;

	std::vector<std::string> imputed = e2e::lines(e2e::bcftools_query(out, "%POS %RAF[ %GT:%DS]\\n"));
	std::vector<std::string> truth = e2e::lines(e2e::bcftools_query(sim.truth, "%POS[ %GT]\\n"));
	std::vector<std::string> reads = e2e::lines(e2e::bcftools_query(sim.target, "%POS[ %PL]\\n"));
	ASSERT_EQ(imputed.size(), truth.size());
	ASSERT_EQ(imputed.size(), reads.size());

	const std::vector<double> edges = {0, 0.01, 0.05, 0.2, 0.5000001};
	std::vector<bin_stats> vestrix(edges.size() - 1), reads_only(edges.size() - 1);
	bin_stats common, common_reads;
	for (size_t s = 0; s < imputed.size(); s++) {
		std::vector<std::string> a = e2e::fields(imputed[s]), t = e2e::fields(truth[s]), p = e2e::fields(reads[s]);
		ASSERT_EQ(a[0], t[0]);
		double raf = std::stod(a[1]), maf = std::min(raf, 1 - raf);
		size_t b = std::upper_bound(edges.begin(), edges.end(), maf) - edges.begin() - 1;
		for (size_t i = 0; i + 2 < a.size(); i++) {
			std::vector<std::string> gd, pl;
			stb.split(a[i + 2], gd, ":");
			stb.split(p[i + 1], pl, ",");
			int x = e2e::alt_count(t[i + 1]);
			// Reads alone: posterior mean dosage under a flat genotype prior.
			double l[3], sum = 0, mean = 0;
			for (int k = 0; k < 3; k++) sum += l[k] = std::pow(10.0, -std::stod(pl[k]) / 10.0);
			for (int k = 0; k < 3; k++) mean += k * l[k] / sum;
			int call = std::max_element(l, l + 3) - l;
			vestrix[b].add(std::stod(gd[1]), x, e2e::alt_count(gd[0]) == x);
			reads_only[b].add(mean, x, call == x);
			if (maf >= 0.05) {
				common.add(std::stod(gd[1]), x, e2e::alt_count(gd[0]) == x);
				common_reads.add(mean, x, call == x);
			}
		}
	}
	printf("MAF bin        genotypes  r2(VESTRIX)  concordance  r2(reads only)  concordance(reads only)\n");
	for (size_t b = 0; b + 1 < edges.size(); b++)
		printf("[%.2f,%.2f)  %9.0f  %11.3f  %11.3f  %14.3f  %23.3f\n", edges[b], std::min(edges[b + 1], 0.5),
			   vestrix[b].n, vestrix[b].r2(), vestrix[b].concordance(), reads_only[b].r2(), reads_only[b].concordance());

	printf("MAF >= 0.05  %9.0f  %11.3f  %11.3f  %14.3f  %23.3f\n", common.n, common.r2(), common.concordance(),
		   common_reads.r2(), common_reads.concordance());

	// A correct model clears these with room; one that ignores the panel stays
	// near the reads-only figures, one that ignores the reads near the prior.
	ASSERT_GT(common.n, 10000);
	EXPECT_GT(common.r2(), 0.85);
	EXPECT_GT(common.concordance(), 0.9);
	EXPECT_GT(common.r2(), common_reads.r2() + 0.3);
	EXPECT_GT(vestrix[3].r2(), 0.8);
}
