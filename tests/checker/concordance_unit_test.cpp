// The two-variable accumulator and the exact text of the reports, from a
// call_set filled by hand.
#include "call_set.h"
#include "e2e.h"
#include "verbose.h"
#include "staged_file.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

// With both sums of squares at 1, the divisor sqrt(1 * 1) drops out, so a report that prints a
// square shows r * r for these accumulators.
stats2D with_r(double r) {
	// count 2, unit sums of squares: corrXY is the co-moment itself.
	stats2D s;
	s.count = 2;
	s.new_sum_sq_x = s.new_sum_sq_y = 1.0;
	s.new_sum_xy = r;
	return s;
}

// One diploid sample S1, one AF bin, everything else empty.
call_set one_sample_set() {
	call_set c;
	c.N = 1;
	c.ploidy = 2;
	c.n_diploid = 1;
	c.n_bins = 1;
	c.bins = {0.0, 0.5};
	c.sample_names = {"S1"};
	c.sample_ploidy = {2};
	c.sample_offset = {0};
	// Three genotype classes, RR, RA and AA, one more than the ploidy; the haploid test below
	// passes 2.
	c.allocate_accumulators(3);
	return c;
}

}  // namespace

TEST(Stats2D, CorrelationCases) {
	struct tcase {
		std::vector<std::pair<float, float>> pairs;
		double r;  // NaN when undefined
	};
	// An empty accumulator gives 0, while a single pair or a constant x leaves a zero sum of
	// squares and gives NaN.
	std::vector<tcase> cases = {
		{{}, 0.0},
		{{{1, 2}}, NAN},
		{{{0, 0}, {1, 1}, {2, 2}}, 1.0},
		{{{0, 2}, {1, 1}, {2, 0}}, -1.0},
		{{{1, 1}, {1, 2}}, NAN},
		// Two-pass value: sxy = 3, sxx = 5, syy = 2.
		{{{0, 0}, {1, 1}, {2, 1}, {3, 2}}, 3.0 / std::sqrt(5.0 * 2.0)},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.pairs.size());
		stats2D s;
		for (auto& p : c.pairs) s.push(p.first, p.second);
		EXPECT_EQ(s.count, c.pairs.size());
		// NaN equals nothing, itself included, so EXPECT_NEAR could not check these cases.
		if (std::isnan(c.r)) EXPECT_TRUE(std::isnan(s.corrXY()));
		else EXPECT_NEAR(s.corrXY(), c.r, 1e-12);
	}

	std::vector<float> x = {0.1f, 0.9f, 1.7f, 2.0f, 0.0f}, y = {0.0f, 1.0f, 2.0f, 2.0f, 1.0f};
	stats2D s;
	for (size_t i = 0; i < x.size(); i++) s.push(x[i], y[i]);
	EXPECT_NEAR(pearson((int)x.size(), x, y), s.corrXY(), 1e-5);
	// Only the first two of the five values enter: (0.1 + 0.9) / 2 = 0.5.
	EXPECT_FLOAT_EQ(mean(2, x), 0.5f);
}

TEST(Reports, ExactLinesAndNumberFormats) {
	vrb.to_screen = false;
	e2e::scratch_dir dir;
	call_set c = one_sample_set();
	// 10 RR genotypes all matched, 5 RA with one mismatch, no AA.
	c.spl_totals_snp = {10, 5, 0};
	// Totals include the mismatches: 5 RA with 1 mismatch print as 4 matches.
	c.spl_mismatches_snp = {0, 1, 0};
	c.spl_gt_snp[0] = with_r(0.9);
	c.spl_ds_snp[0] = with_r(0.95);
	// Set apart from the SNP counts on purpose: the GCsV row must show these 10 genotypes, not the
	// 15 of the SNP row.
	c.spl_totals_all = {10, 0, 0};
	c.spl_gt_all[0] = with_r(0.5);
	c.spl_ds_all[0] = with_r(-0.5);
	c.grp_gt_all[0] = with_r(0.5);
	c.grp_ds_all[0] = with_r(0.5);
	c.grp_af_all[0].push(0.25);
	c.grp_af_all[0].push(0.5);
	c.writeData(dir.path("o"));
	// Has to stay between writeData() and the reads below, which open the reports under their
	// final names.
	publish_outputs();

	std::vector<std::string> spl = e2e::lines(e2e::read_file(dir.path("o.error.spl.txt.gz")));
	// Three sections, each with a title, a column line and one sample row, so the rows sit at
	// indexes 2, 5 and 8.
	ASSERT_EQ(spl.size(), 9u);
	EXPECT_EQ(spl[0], "#Genotype concordance by sample (SNPs)");
	// The fourth rate leaves out RR matches: 1 error / (1 error + 4 RA matches) = 20%. The last
	// two columns are squares, 0.9 * 0.9 and 0.95 * 0.95.
	EXPECT_EQ(spl[2], "GCsS 0 S1 10 4 0 0 1 0 0.000 20.000 0.000 20.000 0.810000 0.902500");
	EXPECT_EQ(spl[8], "GCsV 0 S1 10 0 0 0 0 0 0.000 0.000 0.000 0.000 0.250000 0.250000");

	std::vector<std::string> grp = e2e::lines(e2e::read_file(dir.path("o.error.grp.txt.gz")));
	ASSERT_EQ(grp.size(), 9u);
	// The mean frequency is (0.25 + 0.5) / 2 = 0.375.
	EXPECT_EQ(grp[8], "GCsVAF 0 2 0.375000 0 0 0 0 0 0 0.000 0.000 0.000 0.250000 0.250000");

	std::vector<std::string> cal = e2e::lines(e2e::read_file(dir.path("o.error.cal.txt.gz")));
	// Three sections of 2 heading lines and 100 bins of width 0.01, so bin k of the first one is
	// at index 2 + k.
	ASSERT_EQ(cal.size(), 306u);
	EXPECT_EQ(cal[2 + 5], "GCsSC 5 0.05 0.06 0.055 0 0 0 0 0 0 0.000000 0.000000 0.0000 0.000000");
	EXPECT_EQ(cal[2 + 99], "GCsSC 99 0.99 1.00 0.995 0 0 0 0 0 0 0.000000 0.000000 0.0000 0.000000");

	EXPECT_EQ(e2e::read_file(dir.path("o.rsquare.grp.txt.gz")), "0 2 0.375 0.25 0.25\n");
	// This file keeps the correlation and its sign, while the group file above holds squares.
	EXPECT_EQ(e2e::read_file(dir.path("o.rsquare.spl.txt.gz")), "S1 0.5 -0.5\n");
}

TEST(Reports, HaploidColumnsAndEmptyGroups) {
	vrb.to_screen = false;
	e2e::scratch_dir dir;
	call_set c;
	c.N = 2;
	c.ploidy = 1;
	c.n_haploid = 2;
	c.n_bins = 0;  // groups mode without any group
	c.sample_names = {"H1", "H2"};
	c.sample_ploidy = {1, 1};
	// H1 owns entries 0 and 1 of the per-sample arrays, H2 entries 2 and 3, as R then A.
	c.sample_offset = {0, 2};
	c.allocate_accumulators(2);
	c.spl_totals_all = {3, 1, 0, 2};
	c.spl_mismatches_all = {1, 0, 0, 1};
	c.writeData(dir.path("h"));
	publish_outputs();

	std::vector<std::string> spl = e2e::lines(e2e::read_file(dir.path("h.error.spl.txt.gz")));
	ASSERT_EQ(spl.size(), 12u);
	EXPECT_EQ(spl[1], "#GCsS id sample R_matches A_matches R_mismatches A_mismatches R_mismatches_rate_percent "
					  "A_mismatches_rate_percent non_reference_discordanc_rate_percent best_gt_rsquared "
					  "imputed_ds_rsquared");
	// Non-reference discordance: 1 error against 1 ALT match in both samples.
	EXPECT_EQ(spl[10], "GCsV 0 H1 2 1 1 0 33.333 0.000 50.000 0.000000 0.000000");
	// H2 has no R genotype, and its R rate prints as 0.000 rather than NaN.
	EXPECT_EQ(spl[11], "GCsV 1 H2 0 1 0 1 0.000 50.000 50.000 0.000000 0.000000");
	EXPECT_EQ(e2e::read_file(dir.path("h.error.grp.txt.gz")),
			  "#Genotype concordance by group bin (Variants: SNPs + indels)\n");
	std::vector<std::string> cal = e2e::lines(e2e::read_file(dir.path("h.error.cal.txt.gz")));
	EXPECT_EQ(cal[1], "#GCsSC id start_bin end_bin avg_bin R_matches A_matches R_mismatches A_mismatches "
					  "R_mismatches_rate_percent A_mismatches_rate_percent all_mismatches_rate_percent");
	EXPECT_EQ(cal[2], "GCsSC 0 0.00 0.01 0.005 0 0 0 0 0.000000 0.000000 0.000000");
	EXPECT_EQ(e2e::read_file(dir.path("h.rsquare.grp.txt.gz")), "");
}
