// End-to-end runs of VESTRIX_concordance on small fixtures whose expected
// counts, rates and correlations are worked out here from the genotypes each
// fixture is built to compare.
#include "concordance_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>

using conc::compared;
using conc::expected;

namespace {

const std::string PROGRAM = "VESTRIX_concordance";

// PL of a clear validation genotype of each class.
const char* PL[3] = {"0,30,60", "30,0,30", "60,30,0"};

// "list" is the path given to --input. "out" is a prefix rather than a file: the program appends
// suffixes such as .error.spl.txt.gz and .rsquare.grp.txt.gz to it.
struct run_files {
	std::string list, out;
};

// Writes the validation, imputed and frequency files of one set (the
// validation file's name sets its format) and the list naming them.
run_files write_set(const e2e::scratch_dir& dir, const std::string& val, const std::string& imp,
					const std::string& frq, const std::string& val_name = "val.bcf") {
	// The names imp.bcf and frq.bcf are fixed, so one scratch directory holds one set; a test that
	// needs a second fixture takes a second directory.
	run_files f;
	std::string v = e2e::make_vcf(dir, val_name, val), i = e2e::make_vcf(dir, "imp.bcf", imp),
				q = e2e::make_vcf(dir, "frq.bcf", frq);
	f.list = dir.path("list.txt");
	// Field order matters: region, frequency file, validation file, imputed file. Swapping two
	// paths would still give a well-formed line but feed the wrong data to the comparison.
	e2e::write_file(f.list, "chr20 " + q + " " + v + " " + i + "\n");
	f.out = dir.path("out");
	return f;
}

// Validation S1..S4, imputed in the reverse order (the restriction must pair
// them by name), frequencies from AF or AN/AC. Built so that the genotypes of
// main_expectations() are compared with --bins 0 0.1 0.5 --minPROB 0.5 --minDP 5.
run_files main_fixture(const e2e::scratch_dir& dir) {
	using conc::vcf;
	// Copied into std::string because operator+ cannot join a string literal and a char pointer.
	std::string P0 = PL[0], P1 = PL[1], P2 = PL[2];
	// Sites 100 to 300 give most of the compared genotypes, except S4 at 300, whose depth of 3 is
	// under the threshold of 5. Site 400 has two alternate alleles and 500 replaces two bases, so
	// neither is a biallelic SNP or indel. At 900 each sample takes another path: S1 has two
	// classes tied at PL 0, S2 has no PL, S3 has no depth, and S4 passes.
	std::string val = vcf({conc::GT_HDR, conc::PL_HDR, conc::DP_HDR}, {"S1", "S2", "S3", "S4"},
						  {
							  "chr20 100 . A C . . . PL:DP " + P0 + ":20 " + P1 + ":20 " + P2 + ":20 " + P0 + ":20",
							  "chr20 200 . G T . . . PL:DP " + P2 + ":20 " + P0 + ":20 " + P1 + ":20 " + P2 + ":20",
							  "chr20 300 . G GA . . . PL:DP " + P1 + ":20 " + P0 + ":20 " + P0 + ":20 " + P0 + ":3",
							  "chr20 400 . C A,T . . . PL:DP 0,30,60,30,60,60:20 0,30,60,30,60,60:20 "
							  "0,30,60,30,60,60:20 0,30,60,30,60,60:20",
							  "chr20 500 . AC GT . . . PL:DP " + P0 + ":20 " + P0 + ":20 " + P0 + ":20 " + P0 + ":20",
							  "chr20 600 . T C . . . PL:DP " + P0 + ":20 " + P0 + ":20 " + P0 + ":20 " + P0 + ":20",
							  "chr20 700 . T G . . . PL:DP " + P0 + ":20 " + P0 + ":20 " + P0 + ":20 " + P0 + ":20",
							  "chr20 800 . C T . . . PL:DP " + P0 + ":20 " + P0 + ":20 " + P0 + ":20 " + P0 + ":20",
							  "chr20 900 . A G . . . PL:DP 0,0,300:20 .:20 " + P2 + ":. " + P1 + ":20",
							  "chr20 1000 . A T . . . PL:DP " + P0 + ":20 " + P0 + ":20 " + P0 + ":20 " + P0 + ":20",
						  });
	// A certain homozygous reference call: dosage 0 and the full probability on class 0.
	std::string G0 = "0|0:0:1,0,0";
	// Columns run S4, S3, S2, S1, so the first genotype at 100 (dosage 0.05) belongs to S4. At
	// 1000, S2 has a GP just above 1 and S1 a dosage of 2.5, beyond the diploid maximum of 2; both
	// count as malformed and are left out. At 900, S4's GP is tied at 0.4 between classes 0 and 2,
	// and class 0 is the expected best guess.
	std::string imp = vcf({"##FPLOIDY=2", conc::GT_HDR, conc::DS_HDR, conc::GP_HDR}, {"S4", "S3", "S2", "S1"},
						  {
							  "chr20 100 . A C . . . GT:DS:GP 0|0:0.05:0.95,0.05,0 0|1:1.2:0.1,0.6,0.3 "
							  "0|1:0.9:0.1,0.8,0.1 0|0:0.1:0.9,0.1,0",
							  "chr20 200 . G T . . . GT:DS:GP 1|0:1.1:0.3,0.3,0.4 0|1:0.9:0.2,0.7,0.1 "
							  "0|0:0.2:0.8,0.2,0 1|1:1.9:0,0.1,0.9",
							  "chr20 300 . G GA . . . GT:DS:GP " + G0 + " 0|1:0.6:0.4,0.6,0 0|0:0.4:0.6,0.4,0 "
							  "0|1:1:0.1,0.8,0.1",
							  "chr20 400 . C A,T . . . GT:DS:GP 0|0:0,0:1,0,0,0,0,0 0|0:0,0:1,0,0,0,0,0 "
							  "0|0:0,0:1,0,0,0,0,0 0|0:0,0:1,0,0,0,0,0",
							  "chr20 500 . AC GT . . . GT:DS:GP " + G0 + " " + G0 + " " + G0 + " " + G0,
							  "chr20 600 . T C . . . GT:DS:GP " + G0 + " " + G0 + " " + G0 + " " + G0,
							  "chr20 700 . T G . . . GT:DS:GP " + G0 + " " + G0 + " " + G0 + " " + G0,
							  "chr20 800 . C T . . . GT:DS:GP " + G0 + " " + G0 + " " + G0 + " " + G0,
							  "chr20 900 . A G . . . GT:DS:GP 0|1:0.8:0.4,0.2,0.4 " + G0 + " " + G0 + " " + G0,
							  "chr20 1000 . A T . . . GT:DS:GP 0|0:0.001:0.999,0.001,0 " + G0 +
								  " 0|0:0:1.00000012,0,0 1|1:2.5:0,0,1",
						  });
	// There are no samples, so rows end at INFO. Site 300 carries no AF and takes AC/AN = 5/100 =
	// 0.05. Site 600 has frequency 0, 700 has no alleles to divide by and 800 is absent, so these
	// three give no compared genotype although their validation and imputed genotypes are fine.
	std::string frq = vcf({conc::AF_HDR, conc::AN_HDR, conc::AC_HDR}, {},
						  {
							  "chr20 100 . A C . . AF=0.2",
							  "chr20 200 . G T . . AF=0.7",
							  "chr20 300 . G GA . . AN=100;AC=5",
							  "chr20 400 . C A,T . . AF=0.2,0.1",
							  "chr20 500 . AC GT . . AF=0.2",
							  "chr20 600 . T C . . AF=0",
							  "chr20 700 . T G . . AN=0;AC=0",
							  "chr20 900 . A G . . AF=0.5",
							  "chr20 1000 . A T . . AF=0.1",
						  });
	// BCF keeps the GP just above 1 exactly as written.
	return write_set(dir, val, imp, frq, "val.vcf.gz");
}

// Each compared genotype of main_fixture: sample, position, SNP, AF bin, true and
// best-guess class after re-polarisation, dosage, folded AF, largest GP.
std::vector<compared> main_expectations() {
	// The minor allele frequency, min(1 - AF, AF), computed in float: 0.7 becomes about 0.3. Where
	// this fold applies, a class turns into 2 - class and a dosage into 2 - DS, hence the 2.0f - x
	// terms at 200.
	float af2 = std::min(1.0f - 0.7f, 0.7f);
	// Take S4 at 200: PL 60,30,0 gives true class 2 and GP 0.3,0.3,0.4 gives best guess 2. Both
	// fold to 0, the dosage 1.1 becomes 0.9, and the largest GP stays 0.4. Bin edges matter too:
	// frequency 0.1 at 1000 lies on the inner edge and belongs to bin 1, as does 0.5 at 900 on the
	// top edge.
	return {
		{"S1", 100, true, 1, 0, 0, 0.1f, 0.2f, 0.9f},
		{"S2", 100, true, 1, 1, 1, 0.9f, 0.2f, 0.8f},
		{"S3", 100, true, 1, 2, 1, 1.2f, 0.2f, 0.6f},
		{"S4", 100, true, 1, 0, 0, 0.05f, 0.2f, 0.95f},
		{"S1", 200, true, 1, 0, 0, 2.0f - 1.9f, af2, 0.9f},
		{"S2", 200, true, 1, 2, 2, 2.0f - 0.2f, af2, 0.8f},
		{"S3", 200, true, 1, 1, 1, 2.0f - 0.9f, af2, 0.7f},
		{"S4", 200, true, 1, 0, 0, 2.0f - 1.1f, af2, 0.4f},
		{"S1", 300, false, 0, 1, 1, 1.0f, 0.05f, 0.8f},
		{"S2", 300, false, 0, 0, 0, 0.4f, 0.05f, 0.6f},
		{"S3", 300, false, 0, 0, 1, 0.6f, 0.05f, 0.6f},
		{"S4", 900, true, 1, 1, 0, 0.8f, 0.5f, 0.4f},
		{"S3", 1000, true, 1, 0, 0, 0.0f, 0.1f, 1.0f},
		{"S4", 1000, true, 1, 0, 0, 0.001f, 0.1f, 0.999f},
	};
}

// Supplies --input and --output and appends the rest, so a caller must pass --minPROB, --minDP and
// either --bins or --groups itself; the program refuses to run without them.
e2e::result run_concordance(const run_files& f, std::vector<std::string> extra) {
	std::vector<std::string> args = {"--input", f.list, "--output", f.out};
	args.insert(args.end(), extra.begin(), extra.end());
	return e2e::run(PROGRAM, args);
}

using e2e::has;

// Checks the class columns of a report line against the expected aggregate:
// matches from column first, then mismatches, then rates with the given
// decimals per class.
void expect_classes(const std::vector<std::string>& f, size_t first, const expected& e, int G,
					std::vector<int> decimals) {
	// With G = 3 and first = 3, matches sit in columns 3 to 5, mismatches in 6 to 8 and rates in 9
	// to 11. This assertion leaves the helper before an index can run past the row, but it does
	// not end the calling test, which continues with its next check.
	ASSERT_GE(f.size(), first + 3 * G);
	for (int c = 0; c < G; c++) {
		SCOPED_TRACE("class " + std::to_string(c));
		// T counts the genotypes of a true class and M those among them whose best guess differs,
		// so the matches are T - M.
		EXPECT_EQ(f[first + c], std::to_string(e.T[c] - e.M[c]));
		EXPECT_EQ(f[first + G + c], std::to_string(e.M[c]));
		std::string rate = f[first + 2 * G + c];
		// Counts the digits after the point: "0.000" has size 5 and its point at index 1, so 5 - 1
		// - 1 = 3.
		EXPECT_EQ(rate.size() - rate.find('.') - 1, (size_t)decimals[c]);
		// Rounding to d decimals moves a value by up to half a unit in the last place. Allowing
		// 0.6 units leaves a little room for floating-point error: 0.0006 for three decimals.
		EXPECT_NEAR(std::stod(rate), e.rate(c), 0.6 * std::pow(10.0, -decimals[c]));
	}
}

}  // namespace

// Runs the main fixture once, then rebuilds each report row from main_expectations() with a filter
// that picks the genotypes of that row. A genotype changed in the fixture must also be changed in
// that table and in the literal summary figures.
TEST(Concordance, BinsReportsMatchIndependentCounts) {
	e2e::scratch_dir dir;
	run_files f = main_fixture(dir);
	// Three edges make two bins. Without --use-alt-af the frequencies are folded and cannot exceed
	// 0.5, so the last edge need go no higher.
	e2e::result r = run_concordance(f, {"--minPROB", "0.5", "--minDP", "5", "--bins", "0", "0.1", "0.5"});
	ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
	// Ten sites less 400, 500 and 800 leave an overlap of 7. The table has 14 genotypes, 11 at
	// SNPs and 3 at the indel. Three disagree: S3 at 100, S3 at 300 and S4 at 900. That gives 3/14
	// = 21.4286% overall, 2/11 = 18.1818% for SNPs and 1/3 = 33.3333% for indels.
	std::vector<compared> all = main_expectations();

	// Set summary: every tally of the fixture, worked out by hand.
	for (std::string line : {
			 "  * #variants discarded as no associated bin can be set (e.g. AF<=0 or AF>1) = 1\n",
			 "  * #variants in the overlap (biallelic SNPs and indels) = 7\n",
			 "  * #variants with all genotypes in the validation data = 2\n",
			 "  * #variants with at least one genotype in the validation data = 5 [SNPs = 4 (80%), indels = 1 (20%)]\n",
			 "  * #genotypes used in validation = 14 [#SNPs = 11 (78.5714%), indels = 3 (21.4286%)]\n",
			 "     #FORMAT/DP missing: 1\n     #FORMAT/DP < MinDP: 1\n     #Missing/malformatted PLs: 1\n"
			 "     #Max(GLs) < MinPROB: 0\n     #Other (e.g. PLs have the same value): 1\n",
			 "     #Missing/malformatted DSs: 1\n     #Missing/malformatted GPs: 1\n"
			 "     #Other (e.g. no unique best-guess genotype): 0\n",
			 "  * Error rate in this file = 21.4286% [SNPs = 18.1818%, indels = 33.3333%)]\n",
			 "  * Total #variants = 5\n",
			 "  * #AF bins = 2\n  * AF bins [0 0.1 0.5]\n",
			 "  * #overlapping samples = 4 [0 haploids/ 4 diploids]\n",
		 })
		EXPECT_TRUE(has(r.out, line)) << line;
	// This total belongs to runs with --groups and must not appear with --bins.
	EXPECT_FALSE(has(r.out, "Total #variants in groups found"));

	// Per sample, per block.
	struct block {
		std::string tag;
		int type;  // 0 SNPs, 1 indels, 2 all
	};
	// Type 2 keeps everything. Otherwise a genotype stays when its SNP flag equals (type == 0), so
	// type 1 selects the indels.
	auto keep_type = [](int type, const compared& c) { return type == 2 || c.snp == (type == 0); };
	for (block blk : {block{"GCsS", 0}, block{"GCsI", 1}, block{"GCsV", 2}}) {
		for (std::string s : {"S1", "S2", "S3", "S4"}) {
			SCOPED_TRACE(blk.tag + " " + s);
			expected e(all, [&](const compared& c) { return c.sample == s && keep_type(blk.type, c); });
			// Rows are found by the tag in column 0 and the sample name in column 2. Three leading
			// columns, nine class columns, one non-reference rate and two r-squared values make
			// 15.
			std::vector<std::string> line = conc::row(f.out + ".error.spl.txt.gz", blk.tag, 2, s);
			ASSERT_EQ(line.size(), 15u);
			expect_classes(line, 3, e, 3, {3, 3, 3});
			// Non-reference discordance leaves out correct class 0 calls, which would otherwise
			// hide errors at rare variants. For S3 over all variants there are 2 errors (100 and
			// 300) and 1 correct non-reference call (200); the match at 1000 is class 0 and is
			// ignored, so the rate is 100 * 2 / 3 = 66.667.
			uint64_t errors = e.M[0] + e.M[1] + e.M[2], nonref = e.T[1] - e.M[1] + e.T[2] - e.M[2];
			// A sample with neither errors nor correct non-reference calls has a zero denominator,
			// and the report is expected to show 0 for it.
			conc::expect_number(line[12], errors + nonref ? 100.0 * errors / (errors + nonref) : 0.0, 6e-4);
			// An undefined correlation has no decimals to count. Each sample has at most one indel
			// genotype, at 300, so the GCsI block has no spread to correlate. The 7 is the point
			// plus six decimals.
			if (!std::isnan(e.r2_gt())) {
				EXPECT_EQ(line[13].size() - line[13].find('.'), 7u);
			}
			conc::expect_number(line[13], e.r2_gt(), 2e-6);
			conc::expect_number(line[14], e.r2_ds(), 2e-6);
		}
	}

	// Per AF bin: genotype-weighted mean AF, classes, r-squared.
	for (block blk : {block{"GCsSAF", 0}, block{"GCsIAF", 1}, block{"GCsVAF", 2}}) {
		for (int b = 0; b < 2; b++) {
			SCOPED_TRACE(blk.tag + " " + std::to_string(b));
			expected e(all, [&](const compared& c) { return c.bin == b && keep_type(blk.type, c); });
			// Here the bin index in column 1 is the key. The genotype count and mean frequency
			// come before the class columns, which therefore start at 4 instead of 3.
			std::vector<std::string> line = conc::row(f.out + ".error.grp.txt.gz", blk.tag, 1, std::to_string(b));
			ASSERT_EQ(line.size(), 15u);
			EXPECT_EQ(line[2], std::to_string(e.n));
			// Each genotype weighs the same, not each site. Bin 1 has 4 genotypes at 0.2, 4 at
			// 0.3, 1 at 0.5 and 2 at 0.1, so its mean is 2.7 / 11, about 0.24545.
			conc::expect_number(line[3], e.mean_af(), 1e-6);
			expect_classes(line, 4, e, 3, {3, 3, 3});
			conc::expect_number(line[13], e.r2_gt(), 2e-6);
			conc::expect_number(line[14], e.r2_ds(), 2e-6);
		}
	}

	// Calibration bins from the largest imputed probability.
	for (int l = 0; l < 100; l++) {
		// Truncation picks the bin: 0.95 gives 94.05 and bin 94, 0.4 gives 39.6 and bin 39. The
		// factor 99 keeps a probability of 1 inside the last bin.
		expected e(all, [&](const compared& c) { return (int)(99.0f * c.g) == l; });
		std::vector<std::string> line = conc::row(f.out + ".error.cal.txt.gz", "GCsVC", 1, std::to_string(l));
		ASSERT_EQ(line.size(), 15u);
		SCOPED_TRACE(l);
		// Decimals differ between columns in this report: the rates of classes 0 and 1 have six,
		// that of class 2 has four.
		expect_classes(line, 5, e, 3, {6, 6, 4});
		// Most of the 100 bins are empty; they are still listed, with a rate of 0.
		double all_rate = e.n ? 100.0 * (e.M[0] + e.M[1] + e.M[2]) / e.n : 0.0;
		EXPECT_NEAR(std::stod(line[14]), all_rate, 1e-6);
	}
	// S3 at 1000 has a largest GP of exactly 1 and lands in bin 99, while S4 has 0.999, and 98.901
	// truncates to 98. Both are correct class 0 calls, which column 5 counts.
	EXPECT_EQ(conc::row(f.out + ".error.cal.txt.gz", "GCsVC", 1, "99")[5], "1");
	EXPECT_EQ(conc::row(f.out + ".error.cal.txt.gz", "GCsVC", 1, "98")[5], "1");

	// The r-square reports: all variants, default notation; r not squared per sample.
	std::vector<std::string> rsq = e2e::lines(e2e::read_file(f.out + ".rsquare.grp.txt.gz"));
	// One line per bin and no header, so line b describes bin b.
	ASSERT_EQ(rsq.size(), 2u);
	for (int b = 0; b < 2; b++) {
		expected e(all, [&](const compared& c) { return c.bin == b; });
		std::vector<std::string> line = conc::fields(rsq[b]);
		ASSERT_EQ(line.size(), 5u);
		EXPECT_EQ(line[0], std::to_string(b));
		EXPECT_EQ(line[1], std::to_string(e.n));
		// The tolerance is wider than for the .error reports because default notation prints
		// significant digits instead of a fixed number of decimals.
		conc::expect_number(line[2], e.mean_af(), 1e-5);
		conc::expect_number(line[3], e.r2_gt(), 1e-5);
		conc::expect_number(line[4], e.r2_ds(), 1e-5);
	}
	std::vector<std::string> rspl = e2e::lines(e2e::read_file(f.out + ".rsquare.spl.txt.gz"));
	ASSERT_EQ(rspl.size(), 4u);
	for (std::string s : {"S1", "S2", "S3", "S4"}) {
		expected e(all, [&](const compared& c) { return c.sample == s; });
		// These rows carry no tag and start with the sample name, hence the empty tag and key
		// column 0.
		std::vector<std::string> line = conc::row(f.out + ".rsquare.spl.txt.gz", "", 0, s);
		ASSERT_EQ(line.size(), 3u);
		// Compared with the plain correlation, so a negative value would keep its sign; squaring
		// it here would hide that.
		conc::expect_number(line[1], conc::pearson(e.gt), 1e-5);
		conc::expect_number(line[2], conc::pearson(e.ds), 1e-5);
	}
}

// Replaces frequency bins by named groups of sites. Groups are numbered in the order they first
// appear in the file, and one whose sites are never seen still gets its row.
TEST(Concordance, GroupsReportPerGroupAndSitesSeen) {
	e2e::scratch_dir dir;
	run_files f = main_fixture(dir);
	std::string groups = dir.path("groups.txt");
	// 200 is assigned twice (first wins, G3 never becomes a group); 900 has three fields.
	e2e::write_file(groups, "chr20 100 G1 x\nchr20 200 G2 x\nchr20 200 G3 x\nchr20 300 G1 x\n"
							"chr20 99999 G4 x\nchr20 900 G2\n");
	e2e::result r = run_concordance(f, {"--minPROB", "0.5", "--minDP", "5", "--groups", groups});
	ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
	// Four sites are kept: 100, 200, 300 and 99999; the repeated 200 and the three-field 900 add
	// nothing. The discarded count rises from 1 in the run with bins to 3, because 900 and 1000
	// belong to no group. Sites 100, 200 and 300 remain as the three variants used.
	for (std::string line : std::vector<std::string>{"  * Groups        : [" + groups + "]\n", "  * #groups : User defined\n",
							 "  * #sites  = 4\n  * #groups = 3\n",
							 "  * #variants discarded as no associated bin can be set (e.g. AF<=0 or AF>1) = 3\n",
							 "  * Total #variants = 3\n  * Total #variants in groups found = 3\n",
							 "  * Concordance by group: [" + f.out + ".error.grp.txt.gz]\n"})
		EXPECT_TRUE(has(r.out, line)) << line;

	std::vector<compared> all = main_expectations();
	std::vector<std::string> report = e2e::lines(e2e::read_file(f.out + ".error.grp.txt.gz"));
	ASSERT_EQ(report.size(), 4u);
	EXPECT_EQ(report[0], "#Genotype concordance by group bin (Variants: SNPs + indels)");
	// Positions per group, in the same order as the names below. G4 has an empty list because no
	// file of the fixture has a variant at 99999.
	std::vector<std::vector<int>> sites = {{100, 300}, {200}, {}};
	std::vector<std::string> names = {"G1", "G2", "G4"};
	std::vector<std::string> rsq = e2e::lines(e2e::read_file(f.out + ".rsquare.grp.txt.gz"));
	ASSERT_EQ(rsq.size(), 3u);
	for (int g = 0; g < 3; g++) {
		SCOPED_TRACE(names[g]);
		expected e(all, [&](const compared& c) {
			return std::find(sites[g].begin(), sites[g].end(), c.pos) != sites[g].end();
		});
		std::vector<std::string> line = conc::fields(report[g + 1]);
		ASSERT_EQ(line.size(), 13u);
		EXPECT_EQ(line[0], std::to_string(g));
		EXPECT_EQ(line[1], names[g]);
		EXPECT_EQ(line[2], std::to_string(e.n));
		conc::expect_number(line[3], e.mean_af(), 1e-6);
		// The columns are laid out differently from the binned report, so expect_classes does not
		// fit: mismatches and totals alternate per class in columns 4 to 9, and the three rates
		// follow from 10.
		for (int c = 0; c < 3; c++) {
			EXPECT_EQ(line[4 + 2 * c], std::to_string(e.M[c]));
			EXPECT_EQ(line[5 + 2 * c], std::to_string(e.T[c]));
			EXPECT_NEAR(std::stod(line[10 + c]), e.rate(c), 1e-6);
		}
		std::vector<std::string> rline = conc::fields(rsq[g]);
		ASSERT_EQ(rline.size(), 5u);
		EXPECT_EQ(rline[1], std::to_string(e.n));
		// An empty group has no genotypes to correlate, so its r-squared column is not compared.
		if (e.n) conc::expect_number(rline[4], e.r2_ds(), 1e-5);
	}
	// Pins the full row of the group without variants: zero counts, and zeros for the mean
	// frequency and the rates too.
	EXPECT_EQ(report[3], "2 G4 0 0.000000 0 0 0 0 0 0 0.000000 0.000000 0.000000");
}

// The subset file decides which samples are compared and how they are numbered in the reports.
TEST(Concordance, SamplesSubsetKeepsFileOrderOfTheSubset) {
	e2e::scratch_dir dir;
	run_files f = main_fixture(dir);
	std::string samples = dir.path("samples.txt");
	// The repeated S3 counts once and the second field after S1 is ignored, leaving three names:
	// S3, S1 and NOPE. NOPE is in neither data file, so two samples overlap and the run goes on.
	e2e::write_file(samples, "S3\nS1 2\nNOPE\nS3\n");
	e2e::result r =
		run_concordance(f, {"--minPROB", "0.5", "--minDP", "5", "--bins", "0", "0.1", "0.5", "--samples", samples});
	ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
	EXPECT_TRUE(has(r.out, "  * #samples  = 3\n"));
	EXPECT_TRUE(has(r.out, "  * #overlapping samples = 2 [0 haploids/ 2 diploids]\n"));
	std::vector<std::string> rspl = e2e::lines(e2e::read_file(f.out + ".rsquare.spl.txt.gz"));
	ASSERT_EQ(rspl.size(), 2u);
	EXPECT_EQ(conc::fields(rspl[0])[0], "S3");
	EXPECT_EQ(conc::fields(rspl[1])[0], "S1");
	// Column 1 is the sample's index within the subset: S3 is 0 and S1 is 1, although the
	// validation file has S1 first.
	EXPECT_EQ(conc::row(f.out + ".error.spl.txt.gz", "GCsV", 2, "S3")[1], "0");
	EXPECT_EQ(conc::row(f.out + ".error.spl.txt.gz", "GCsV", 2, "S1")[1], "1");

	std::vector<compared> all = main_expectations();
	// The frequency bins must also shrink to the subset. Bin 1 keeps S1 at 100 and 200 and S3 at
	// 100, 200 and 1000, so 5 genotypes.
	expected e(all, [](const compared& c) { return c.bin == 1 && (c.sample == "S1" || c.sample == "S3"); });
	std::vector<std::string> line = conc::row(f.out + ".error.grp.txt.gz", "GCsVAF", 1, "1");
	EXPECT_EQ(line[2], std::to_string(e.n));
	conc::expect_number(line[14], e.r2_ds(), 2e-6);
}

namespace {

// Hard-called validation genotypes and imputed genotypes without DS or GP.
run_files gt_fixture(const e2e::scratch_dir& dir) {
	using conc::vcf;
	// B has no genotype at 200. It is the one missing call on the validation side.
	std::string val = vcf({conc::GT_HDR, conc::DP_HDR}, {"A", "B", "C"},
						  {"chr20 100 . A C . . . GT:DP 0/0:9 0/1:9 1/1:9", "chr20 200 . G T . . . GT:DP 0/1:9 ./.:9 1/1:9"});
	// C has no genotype at 100, the one missing call on the imputed side. Together with B at 200
	// this leaves two compared genotypes per site. B at 100 is the disagreement: 0/1 in the
	// validation, 1|1 imputed.
	std::string imp = vcf({"##FPLOIDY=2", conc::GT_HDR}, {"A", "B", "C"},
						  {"chr20 100 . A C . . . GT 0|0 1|1 .|.", "chr20 200 . G T . . . GT 0|1 0|0 1|1"});
	// 0.8 lies above one half and is folded unless --use-alt-af is given; 0.3 stays as it is in
	// both modes.
	std::string frq = vcf({conc::AF_HDR}, {}, {"chr20 100 . A C . . AF=0.8", "chr20 200 . G T . . AF=0.3"});
	return write_set(dir, val, imp, frq);
}

}  // namespace

// Takes both sides from GT, with the frequencies folded in the first case and used as written in
// the second, and compares the same four genotypes each time.
TEST(Concordance, HardCalledGenotypesWithAndWithoutFolding) {
	e2e::scratch_dir dir;
	run_files f = gt_fixture(dir);
	struct tcase {
		std::vector<std::string> args;
		std::vector<compared> genotypes;  // ds is the GT dosage; g is 1 for every genotype
		int bin;
	};
	// Kept as an expression on purpose: in float, 1.0f - 0.8f is not the same number as 0.2f.
	float af1 = std::min(1.0f - 0.8f, 0.8f);
	// B at 100 shows the fold. Its true class 1 stays 1 and its best guess 2 becomes 0, with
	// dosage 0. With --use-alt-af the best guess stays 2 and the dosage 2, and the site moves to
	// bin 1 because its frequency is now 0.8. The last member is the highest bin index to check.
	std::vector<tcase> cases = {
		// Folded: at 100 the classes count the minor allele (C's missing GT stays missing).
		{{"--bins", "0", "0.5"},
		 {{"A", 100, true, 0, 2, 2, 2.0f, af1, 1.0f},
		  {"B", 100, true, 0, 1, 0, 0.0f, af1, 1.0f},
		  {"A", 200, true, 0, 1, 1, 1.0f, 0.3f, 1.0f},
		  {"C", 200, true, 0, 2, 2, 2.0f, 0.3f, 1.0f}},
		 0},
		{{"--bins", "0", "0.5", "1", "--use-alt-af"},
		 {{"A", 100, true, 1, 0, 0, 0.0f, 0.8f, 1.0f},
		  {"B", 100, true, 1, 1, 2, 2.0f, 0.8f, 1.0f},
		  {"A", 200, true, 0, 1, 1, 1.0f, 0.3f, 1.0f},
		  {"C", 200, true, 0, 2, 2, 2.0f, 0.3f, 1.0f}},
		 1},
	};
	for (const tcase& c : cases) {
		// The argument count tells the cases apart in a failure message: 3 for the folded run, 5
		// for the other.
		SCOPED_TRACE(c.args.size());
		std::vector<std::string> args = {"--minPROB", "0.9", "--minDP", "0", "--gt-validation", "--gt-target"};
		args.insert(args.end(), c.args.begin(), c.args.end());
		e2e::result r = run_concordance(f, args);
		ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
		// The blank line right after the GT count matters: with hard calls there is no probability
		// to test, so the summary has no MinPROB line here.
		EXPECT_TRUE(has(r.out, "     #FORMAT/DP < MinDP: 0\n     #Missing/malformatted GTs: 1\n\n"));
		EXPECT_TRUE(has(r.out, "     #Missing/malformatted DSs: 0\n     #Missing/malformatted GTs: 1\n"));
		EXPECT_FALSE(has(r.out, "PLs"));
		// The folded case has one bin holding all four genotypes; the other has two bins with two
		// genotypes each.
		for (int b = 0; b <= c.bin; b++) {
			expected e(c.genotypes, [&](const compared& g) { return g.bin == b; });
			std::vector<std::string> line = conc::row(f.out + ".error.grp.txt.gz", "GCsVAF", 1, std::to_string(b));
			ASSERT_EQ(line.size(), 15u);
			EXPECT_EQ(line[2], std::to_string(e.n));
			conc::expect_number(line[3], e.mean_af(), 1e-6);
			expect_classes(line, 4, e, 3, {3, 3, 3});
			// The dosage is the best-guess class: both correlations coincide.
			EXPECT_EQ(line[13], line[14]);
			conc::expect_number(line[13], e.r2_gt(), 2e-6);
		}
		// Every genotype is certain: calibration bin 99 holds them all.
		expected e(c.genotypes, [](const compared&) { return true; });
		// A hard call counts as probability 1, and 99 * 1 is 99.
		std::vector<std::string> cal = conc::row(f.out + ".error.cal.txt.gz", "GCsVC", 1, "99");
		expect_classes(cal, 5, e, 3, {6, 6, 4});
	}
}

namespace {

// Two samples at two SNPs; X has PL (0,20,40) at 100 and Y a depth of 4.
run_files filter_fixture(const e2e::scratch_dir& dir, bool with_dp) {
	using conc::vcf;
	// With PL alone the header must not declare DP either, since the test looks at how the program
	// treats a validation file without that field.
	std::vector<std::string> meta = {conc::PL_HDR};
	if (with_dp) meta.push_back(conc::DP_HDR);
	std::string fmt = with_dp ? "PL:DP" : "PL";
	// Gives the colon and the depth, or nothing, so the sample columns keep matching the format
	// string.
	auto dp = [&](const std::string& v) { return with_dp ? ":" + v : std::string(); };
	// PL is on the Phred scale: 0,20,40 stands for weights 1, 0.01 and 0.0001, and the best class
	// gets 1 / 1.0101, about 0.990. For 0,30,60 the same sum gives about 0.999. A threshold of
	// 0.995 therefore separates X at 100 from the others.
	std::string val = vcf(meta, {"X", "Y"},
						  {"chr20 100 . A C . . . " + fmt + " 0,20,40" + dp("10") + " 0,30,60" + dp("4"),
						   "chr20 200 . G T . . . " + fmt + " 0,30,60" + dp("10") + " 30,0,30" + dp("10")});
	std::string imp = vcf({"##FPLOIDY=2", conc::GT_HDR, conc::DS_HDR, conc::GP_HDR}, {"X", "Y"},
						  {"chr20 100 . A C . . . GT:DS:GP 0|0:0:1,0,0 0|0:0:1,0,0",
						   "chr20 200 . G T . . . GT:DS:GP 0|0:0:1,0,0 0|1:1:0,1,0"});
	std::string frq = vcf({conc::AF_HDR}, {}, {"chr20 100 . A C . . AF=0.2", "chr20 200 . G T . . AF=0.2"});
	return write_set(dir, val, imp, frq);
}

}  // namespace

// Crosses the two filters at values on either side of the fixture's one weak PL and one low depth,
// then repeats the depth filter without the DP field.
TEST(Concordance, ProbabilityAndDepthFilters) {
	e2e::scratch_dir dir;
	run_files with_dp = filter_fixture(dir, true);
	// Expected tallies: genotypes under the probability threshold, genotypes under the depth
	// threshold, genotypes left, and variants where both samples are left.
	struct tcase {
		std::string minPROB, minDP;
		int lowprob, dp_low, used, all;
	};
	// With 0.995 and 5, site 100 loses X to the probability and Y to the depth, leaving the 2
	// genotypes at 200. A depth equal to the threshold passes: with --minDP 4, Y's depth of 4 is
	// kept and all 4 genotypes count. A threshold of 0 turns the depth filter off but still leaves
	// X out at 0.995.
	for (tcase c : {tcase{"0.995", "5", 1, 1, 2, 1}, tcase{"0.9", "5", 0, 1, 3, 1}, tcase{"0.9", "4", 0, 0, 4, 2},
					tcase{"0.995", "0", 1, 0, 3, 1}}) {
		SCOPED_TRACE(c.minPROB + " " + c.minDP);
		e2e::result r = run_concordance(with_dp, {"--minPROB", c.minPROB, "--minDP", c.minDP, "--bins", "0", "0.5"});
		ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
		EXPECT_TRUE(has(r.out, "     #FORMAT/DP < MinDP: " + std::to_string(c.dp_low) + "\n"));
		EXPECT_TRUE(has(r.out, "     #Max(GLs) < MinPROB: " + std::to_string(c.lowprob) + "\n"));
		EXPECT_TRUE(has(r.out, "  * #genotypes used in validation = " + std::to_string(c.used) + " "));
		EXPECT_TRUE(has(r.out, "  * #variants with all genotypes in the validation data = " + std::to_string(c.all)));
	}

	// Without FORMAT/DP in the validation file, a depth threshold leaves nothing to compare.
	e2e::scratch_dir dir2;
	// A separate directory is needed because both fixtures write files under the same names.
	run_files no_dp = filter_fixture(dir2, false);
	e2e::result r = run_concordance(no_dp, {"--minPROB", "0.9", "--minDP", "10", "--bins", "0", "0.5"});
	EXPECT_EQ(r.exit_code, 1);
	EXPECT_TRUE(has(r.out, "No usable validation variant has been found in the intersection of files."));
	// The run has to stop before the reports are opened, so that no empty report is left behind.
	EXPECT_FALSE(e2e::file_exists(no_dp.out + ".error.spl.txt.gz"));
	// The same files are usable once no depth is asked for: all 4 genotypes pass a probability
	// threshold of 0.9.
	r = run_concordance(no_dp, {"--minPROB", "0.9", "--minDP", "0", "--bins", "0", "0.5"});
	EXPECT_EQ(r.exit_code, 0) << r.out;
	EXPECT_TRUE(has(r.out, "  * #genotypes used in validation = 4 "));
	// Only a threshold of exactly 0 does without the field; a negative one tests no depth.
	r = run_concordance(no_dp, {"--minPROB", "0.9", "--minDP=-1", "--bins", "0", "0.5"});
	EXPECT_EQ(r.exit_code, 1);
	EXPECT_TRUE(has(r.out, "No usable validation variant has been found in the intersection of files."));
	// When the field is there, a negative threshold simply lets each depth through, including the
	// 4 of Y.
	r = run_concordance(with_dp, {"--minPROB", "0.9", "--minDP=-1", "--bins", "0", "0.5"});
	EXPECT_EQ(r.exit_code, 0) << r.out;
	EXPECT_TRUE(has(r.out, "     #FORMAT/DP < MinDP: 0\n"));
	EXPECT_TRUE(has(r.out, "  * #genotypes used in validation = 4 "));
}

namespace {

// FPLOIDY -2 file with haploid M1 and diploid M2, M3 (haploid values padded
// by vector-end); fploidy 1 variant with H1, H2 when haploid_only.
run_files ploidy_fixture(const e2e::scratch_dir& dir, const std::string& fploidy) {
	using conc::vcf;
	// The code "1" stands for a file of haploids, written with two PL and two GP values per sample
	// instead of three. Another code gives the mixed file.
	bool haploid_only = (fploidy == "1");
	std::vector<std::string> samples =
		haploid_only ? std::vector<std::string>{"H1", "H2"} : std::vector<std::string>{"M1", "M2", "M3"};
	std::vector<std::string> val_rows, imp_rows;
	if (haploid_only) {
		// At 300 neither GP was written: no unique best guess, like the tie of H2 at 100.
		val_rows = {"chr20 100 . A C . . . PL 0,30 30,0", "chr20 200 . G T . . . PL 30,0 0,30",
					"chr20 300 . C G . . . PL 0,30 0,30"};
		// H2's GP at 100 is split evenly, so its GT of 1 and its dosage cannot settle a best
		// guess. Site 300 has GP as a single "." for H1 and as two missing values for H2.
		imp_rows = {"chr20 100 . A C . . . GT:DS:GP 0:0.1:0.9,0.1 1:0.5:0.5,0.5",
					"chr20 200 . G T . . . GT:DS:GP 1:0.8:0.2,0.8 1:0.7:0.3,0.7",
					"chr20 300 . C G . . . GT:DS:GP 0:0:. 0:0:.,."};
	} else {
		// M1 has two values where M2 and M3 have three, within the same record. A reader must find
		// the end of each sample's values instead of trusting the record's width.
		val_rows = {"chr20 100 . A C . . . PL 0,30 0,30,60 30,0,30", "chr20 200 . G T . . . PL 30,0 30,0,30 0,30,60"};
		imp_rows = {"chr20 100 . A C . . . GT:DS:GP 0:0:1,0 0|0:0:1,0,0 0|1:1:0,1,0",
					"chr20 200 . G T . . . GT:DS:GP 1:1:0,1 0|1:1:0,1,0 0|0:0:1,0,0"};
	}
	std::string val = vcf({conc::PL_HDR}, samples, val_rows);
	std::string imp = vcf({"##FPLOIDY=" + fploidy, conc::GT_HDR, conc::DS_HDR, conc::GP_HDR}, samples, imp_rows);
	// Site 300 is listed for both variants of the fixture, but the mixed files have no record
	// there, so it stays outside their overlap.
	std::string frq = vcf({conc::AF_HDR}, {},
						  {"chr20 100 . A C . . AF=0.2", "chr20 200 . G T . . AF=0.4", "chr20 300 . C G . . AF=0.3"});
	return write_set(dir, val, imp, frq);
}

}  // namespace

// Haploid genotypes have classes 0 and 1 only, so each report row loses three columns: one each
// for matches, mismatches and rates.
TEST(Concordance, HaploidRunUsesTwoClasses) {
	e2e::scratch_dir dir;
	run_files f = ploidy_fixture(dir, "1");
	e2e::result r = run_concordance(f, {"--minPROB", "0.9", "--minDP", "0", "--bins", "0", "0.5"});
	ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
	EXPECT_TRUE(has(r.out, "  * FPLOIDY = 1 [Only haploid samples in the region]\n"));
	EXPECT_TRUE(has(r.out, "  * #overlapping samples = 2 [2 haploids/ 0 diploids]\n"));
	EXPECT_TRUE(has(r.out, "     #Missing/malformatted GPs: 0\n"));
	// The three are H2 at 100 and both samples at 300. In this run a GP without values counts here
	// and not as a missing GP, whose tally stays at 0.
	EXPECT_TRUE(has(r.out, "     #Other (e.g. no unique best-guess genotype): 3\n"));
	// H1: (t0, b0, DS 0.1) and (t1, b1, DS 0.8); H2 at 200: t0 but best guess 1.
	std::string spl = f.out + ".error.spl.txt.gz";
	std::vector<std::string> h1 = conc::row(spl, "GCsV", 2, "H1");
	// Three leading columns, six class columns, the non-reference rate and two correlations make
	// 12, against 15 for diploids.
	ASSERT_EQ(h1.size(), 12u);
	// One match per class, no mismatches, zero rates. Two points with different values lie on a
	// line, so both r-squared values are 1 even though the dosages are 0.1 and 0.8.
	EXPECT_EQ(std::vector<std::string>(h1.begin() + 3, h1.end()),
			  conc::fields("1 1 0 0 0.000 0.000 0.000 1.000000 1.000000"));
	std::vector<std::string> h2 = conc::row(spl, "GCsV", 2, "H2");
	ASSERT_EQ(h2.size(), 12u);
	// One class 0 genotype called as 1: one mismatch, a class 0 rate of 100 and, with no correct
	// non-reference call, a non-reference rate of 1 / 1 = 100. The two correlations are left out
	// because a single genotype has no spread.
	EXPECT_EQ(std::vector<std::string>(h2.begin() + 3, h2.begin() + 10),
			  conc::fields("0 0 1 0 100.000 0.000 100.000"));
	EXPECT_EQ(conc::row(f.out + ".error.grp.txt.gz", "GCsVAF", 1, "0").size(), 12u);
	// Largest GP 0.9, 0.8 and 0.7 give calibration bins 89, 79 and 69.
	for (std::string l : {"89", "79", "69"}) {
		std::vector<std::string> cal = conc::row(f.out + ".error.cal.txt.gz", "GCsVC", 1, l);
		ASSERT_EQ(cal.size(), 12u);
		// Columns 5 and 6 hold the matches and 7 and 8 the mismatches, so their sum is the number
		// of genotypes in the bin whatever the outcome.
		EXPECT_EQ(std::stoi(cal[5]) + std::stoi(cal[6]) + std::stoi(cal[7]) + std::stoi(cal[8]), 1) << l;
	}
}

// A file may mix ploidies, but the samples compared in one run may not. The same files are run
// with all samples, then with the diploids alone, then with the haploid alone.
TEST(Concordance, MixedPloidyFileNeedsOneSamplePloidy) {
	e2e::scratch_dir dir;
	run_files f = ploidy_fixture(dir, "-2");
	e2e::result r = run_concordance(f, {"--minPROB", "0.9", "--minDP", "0", "--bins", "0", "0.5"});
	EXPECT_EQ(r.exit_code, 1);
	EXPECT_TRUE(has(r.out, "  * FPLOIDY = -2 [Mixed haploid/diploid samples in the region]\n"));
	EXPECT_TRUE(has(r.out, "  * #overlapping samples = 3 [1 haploid/ 2 diploids]\n"));
	EXPECT_TRUE(has(r.out, "Samples with mixed ploidy detected."));

	// Diploid samples only: the first record, read to find the ploidy, is still compared.
	e2e::write_file(dir.path("diploid.txt"), "M2\nM3\n");
	// The reports go to the same prefix as in the refused run, and --samples is what makes the
	// ploidy uniform.
	r = run_concordance(f, {"--minPROB", "0.9", "--minDP", "0", "--bins", "0", "0.5", "--samples",
							dir.path("diploid.txt")});
	ASSERT_EQ(r.exit_code, 0) << r.out;
	EXPECT_TRUE(has(r.out, "  * #overlapping samples = 2 [0 haploids/ 2 diploids]\n"));
	// Two samples at two sites: had the first record been consumed while finding the ploidy, 2
	// would be reported here.
	EXPECT_TRUE(has(r.out, "  * #genotypes used in validation = 4 "));
	EXPECT_TRUE(has(r.out, "Error rate in this file = 0% "));
	EXPECT_EQ(conc::row(f.out + ".error.spl.txt.gz", "GCsV", 2, "M3").size(), 15u);

	// The haploid sample alone: two classes, class vectors still sized for three.
	e2e::write_file(dir.path("haploid.txt"), "M1\n");
	r = run_concordance(f, {"--minPROB", "0.9", "--minDP", "0", "--bins", "0", "0.5", "--samples",
							dir.path("haploid.txt")});
	ASSERT_EQ(r.exit_code, 0) << r.out;
	EXPECT_TRUE(has(r.out, "  * #overlapping samples = 1 [1 haploid/ 0 diploids]\n"));
	// M1 is right at both sites, once in class 0 and once in class 1, with dosages 0 and 1. Its
	// index is 0 because the subset contains it alone.
	EXPECT_EQ(conc::row(f.out + ".error.spl.txt.gz", "GCsV", 2, "M1"),
			  conc::fields("GCsV 0 M1 1 1 0 0 0.000 0.000 0.000 1.000000 1.000000"));
}

// Lists two sets and expects their tallies to add up, while the first of them also lacks a
// validation index and the FPLOIDY header line.
TEST(Concordance, SeveralSetsAccumulateAndMissingIndexesAreBuilt) {
	e2e::scratch_dir dir;
	run_files f = main_fixture(dir);
	std::string set = e2e::lines(e2e::read_file(f.list))[0];
	// Second set: the same files without the validation index; imputed header without FPLOIDY.
	e2e::shell("cd '" + dir.dir + "' && cp val.vcf.gz val2.vcf.gz && bcftools view -h imp.bcf | grep -v FPLOIDY > h.txt"
			   " && bcftools reheader -h h.txt -o imp2.bcf imp.bcf && bcftools index imp2.bcf");
	// The lengths 10 and 7 are those of "val.vcf.gz" and "imp.bcf". The frequency file is shared
	// by both sets.
	std::string set2 = set;
	set2.replace(set2.find("val.vcf.gz"), 10, "val2.vcf.gz");
	set2.replace(set2.find("imp.bcf"), 7, "imp2.bcf");
	// Also tests how the list is parsed: a line may end in a carriage return, and the comment
	// line, the three-field line and the blank line are not counted as sets. The altered set comes
	// first.
	e2e::write_file(f.list, set2 + "\r\n" + set + "\n# a b c d e\nonly three fields\n\n");
	e2e::result r = run_concordance(f, {"--minPROB", "0.5", "--minDP", "5", "--bins", "0", "0.1", "0.5"});
	ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
	EXPECT_TRUE(has(r.out, "  * 2 sets of files detected\n"));
	EXPECT_TRUE(has(r.out, "Reading set of input files [2/2]"));
	EXPECT_TRUE(has(r.out, "  * Index file for [" + dir.path("val2.vcf.gz") + "] has been successfully created.\n\n"));
	// The index is reported as created, yet no .csi file may remain beside the input after the
	// run.
	EXPECT_FALSE(e2e::file_exists(dir.path("val2.vcf.gz.csi")));
	// Terminal colour codes would split the text, so they are removed before the warning is
	// searched.
	EXPECT_TRUE(has(e2e::strip_ansi(r.out), "WARNING: Cannot retrieve FPLOIDY flag in VCF header [" +
												dir.path("imp2.bcf") + "], used VESTRIX version < 1.1.0? "
												"Assuming diploid genotypes [FPLOIDY=2].\n  * FPLOIDY = 2 [Only "
												"diploid samples in the region]\n"));
	// Five usable variants from each set; the same position in two sets counts twice.
	EXPECT_TRUE(has(r.out, "  * Total #variants = 10\n"));

	// Accumulators run over both sets: every figure of a single set, doubled.
	std::vector<compared> once = main_expectations(), twice = once;
	// Listing each genotype twice doubles the counts and leaves the mean frequency, the rates and
	// the correlations unchanged, which the loop below relies on.
	twice.insert(twice.end(), once.begin(), once.end());
	for (int b = 0; b < 2; b++) {
		expected e(twice, [&](const compared& c) { return c.bin == b; });
		std::vector<std::string> line = conc::row(f.out + ".error.grp.txt.gz", "GCsVAF", 1, std::to_string(b));
		EXPECT_EQ(line[2], std::to_string(e.n));
		expect_classes(line, 4, e, 3, {3, 3, 3});
		conc::expect_number(line[14], e.r2_ds(), 2e-6);
	}
}

// Pins the text users read: the echo of the parameters, the log file and the help.
TEST(Concordance, OptionEchoAndHelp) {
	e2e::scratch_dir dir;
	run_files f = main_fixture(dir);
	std::string log = dir.path("run.log");
	e2e::result r = run_concordance(f, {"--minPROB", "0.9", "--minDP", "5", "--bins", "0", "0.1", "0.5", "--seed",
										"-5", "--thread", "2", "--af-tag", "AF", "--log", log});
	ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
	// Searched as one continuous string, so the order of the lines is checked too. "#bins" is 3
	// because it counts the edges given, not the two intervals between them.
	std::string echo = "\nFiles are listed in [" + f.list + "]\n  * Output LOG    : [" + log +
					   "]\n\nParameters:\n  * Output  : " + f.out +
					   "\n  * Seed    : -5\n  * #Threads   : 2\n  * MinPROB : 0.9\n  * MinDP   : 5\n"
					   "  * Using INFO/AF tag for allele frequency bins.\n  * #bins   : 3\n";
	EXPECT_TRUE(has(r.out, echo)) << r.out;
	std::string logged = e2e::read_file(log);
	// rfind from position 0 can match only at the very start, so this checks that the log begins
	// with the title.
	EXPECT_EQ(logged.rfind("\n[VESTRIX] Validate imputed data\n", 0), 0u);
	EXPECT_TRUE(has(logged, "     #FORMAT/DP missing: 1\n"));
	EXPECT_TRUE(has(logged, "  * Total running time = "));

	// Help needs none of the required options, exits with 0 and still writes to the log.
	r = e2e::run(PROGRAM, {"--help", "--log", dir.path("help.log")});
	EXPECT_EQ(r.exit_code, 0);
	for (std::string part : {"[VESTRIX] Validate imputed data", "Basic options:", "Input files:", "Parameters:",
							 "Output files:", "--gt-validation", "--bins arg", "--groups arg", "-O [ --output ] arg"})
		EXPECT_TRUE(has(r.out, part)) << part;
	EXPECT_TRUE(has(e2e::read_file(dir.path("help.log")), "[VESTRIX] Validate imputed data"));
	// The help gives the list's columns in the order the program reads them,
	// and names the options that exist.
	std::string words;
	// Splitting on white space and joining with single spaces undoes the line wrapping of the
	// help, so the phrases are found wherever a line breaks.
	for (const std::string& w : e2e::fields(r.out)) words += w + " ";
	EXPECT_TRUE(has(words, "a region, a frequency file, a validation file and an imputed file, in this order")) << words;
	EXPECT_TRUE(has(words, "if --use-alt-af is used")) << words;
	EXPECT_FALSE(has(words, "--use-ref-alt")) << words;
	// The reports under the prefix, as the refusal of outputs naming inputs knows them.
	for (std::string report : {".error.spl.txt.gz", ".error.grp.txt.gz", ".error.cal.txt.gz", ".rsquare.grp.txt.gz",
							   ".rsquare.spl.txt.gz"})
		EXPECT_TRUE(e2e::file_exists(f.out + report)) << report;
}

// Each case points an output at a file the run reads or writes elsewhere and expects the run to be
// refused with a message naming both options.
TEST(Concordance, OutputsNamingInputsAreRefused) {
	e2e::scratch_dir dir;
	run_files f = main_fixture(dir);
	e2e::write_file(dir.path("samples.txt"), "S1\nS2\n");
	e2e::write_file(dir.path("groups.txt"), "chr20 100 A x\n");
	// The hard link and the symbolic link give an input a second name that is also a report name
	// under the prefixes "old" and "f". Comparing path text would miss both. The .tbi index is
	// built so that an index can be tested as a target too.
	ASSERT_EQ(e2e::shell("cd '" + dir.dir +
						 "' && ln imp.bcf old.rsquare.spl.txt.gz && ln -s frq.bcf f.error.cal.txt.gz && "
						 "bcftools index -t val.vcf.gz")
				  .exit_code,
			  0);
	// Handed to expect_refusal for each case, so the check covers the full set of inputs and not
	// just the one named in the message.
	std::vector<std::string> inputs;
	for (std::string name : {"imp.bcf", "val.vcf.gz", "frq.bcf", "list.txt", "samples.txt", "groups.txt",
							 "val.vcf.gz.tbi"})
		inputs.push_back(dir.path(name));
	// Leaves out the output prefix and the choice of --bins or --groups, because each case brings
	// its own.
	std::vector<std::string> base = {"--input", f.list, "--minPROB", "0.9", "--minDP", "5", "--samples",
									 dir.path("samples.txt")};
	struct tcase {
		std::vector<std::string> args;
		std::string message;
	};
	// The first two cases go through the links. The "./" in the third spells the same path in
	// another way. The last two need no input: the log would share a file with a report, or would
	// go to standard output, where the program already prints it.
	std::vector<tcase> cases = {
		{{"-O", dir.path("old"), "--bins", "0", "0.5"},
		 "--output [" + dir.path("old.rsquare.spl.txt.gz") + "] is the same file as --input list, line 1, imputed file ["},
		{{"-O", dir.path("f"), "--bins", "0", "0.5"},
		 "--output [" + dir.path("f.error.cal.txt.gz") + "] is the same file as --input list, line 1, frequency file ["},
		{{"-O", f.out, "--bins", "0", "0.5", "--log", dir.path("./val.vcf.gz")},
		 "--log [" + dir.path("./val.vcf.gz") + "] is the same file as --input list, line 1, validation file ["},
		{{"-O", f.out, "--bins", "0", "0.5", "--log", f.list}, "--log [" + f.list + "] is the same file as --input ["},
		{{"-O", f.out, "--bins", "0", "0.5", "--log", dir.path("samples.txt")},
		 "--log [" + dir.path("samples.txt") + "] is the same file as --samples ["},
		{{"-O", f.out, "--groups", dir.path("groups.txt"), "--log", dir.path("groups.txt")},
		 "--log [" + dir.path("groups.txt") + "] is the same file as --groups ["},
		{{"-O", f.out, "--bins", "0", "0.5", "--log", dir.path("val.vcf.gz.tbi")},
		 "--log [" + dir.path("val.vcf.gz.tbi") + "] is the same file as the index of --input list, line 1, validation "
		 "file [" + dir.path("val.vcf.gz.tbi") + "]"},
		{{"-O", f.out, "--bins", "0", "0.5", "--log", f.out + ".error.cal.txt.gz"},
		 "--output [" + f.out + ".error.cal.txt.gz] is the same file as --log [" + f.out +
			 ".error.cal.txt.gz]: refused, the run would write two outputs into one file"},
		{{"-O", f.out, "--bins", "0", "0.5", "--log", "-"},
		 "--log [-] is standard output: refused, the program prints its log on standard output"},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.message);
		std::vector<std::string> args = base;
		args.insert(args.end(), c.args.begin(), c.args.end());
		e2e::expect_refusal(PROGRAM, args, c.message, inputs);
	}
}

// Each case must exit with 1 and print its own message. The table runs from missing options
// through unreadable or unsuitable inputs to an output that cannot be created.
TEST(Concordance, FatalErrors) {
	e2e::scratch_dir dir;
	run_files f = main_fixture(dir);
	std::string set = e2e::lines(e2e::read_file(f.list))[0];
	std::vector<std::string> base = {"--input", f.list, "--output", f.out, "--minPROB", "0.9", "--minDP", "5"};
	// Appends "extra" after "args" although it is the first parameter, so the option under test
	// ends up last on the command line.
	auto with = [&](std::vector<std::string> extra, std::vector<std::string> args) {
		args.insert(args.end(), extra.begin(), extra.end());
		return args;
	};
	// Returns the full path so that it can be called inside the table below; the files are written
	// while the table is being built, before the first run.
	auto write = [&](const std::string& name, const std::string& text) {
		e2e::write_file(dir.path(name), text);
		return dir.path(name);
	};
	// Changes the first occurrence of "from" in the list line. The text must be present: replace
	// throws when find has returned npos.
	auto swapped = [&](const std::string& from, const std::string& to) {
		std::string s = set;
		s.replace(s.find(from), from.size(), to);
		return s;
	};
	// The replacement text becomes part of the file name, so each case gets its own list. For a
	// region it ends in a space, which is why the expected message names "list_chr20:abc-xyz
	// .txt".
	auto replaced = [&](const std::string& from, const std::string& to) {
		return write("list_" + to + ".txt", swapped(from, to) + "\n");
	};
	// Imputed header with an unknown ploidy code, and one whose samples share no name with the validation.
	e2e::shell("cd '" + dir.dir +
			   "' && bcftools view -h imp.bcf | sed 's/FPLOIDY=2/FPLOIDY=3/' > h3.txt && bcftools reheader -h h3.txt"
			   " -o imp3.bcf imp.bcf && bcftools index imp3.bcf && printf 'S1 Z1\\nS2 Z2\\nS3 Z3\\nS4 Z4\\n' > rn.txt"
			   " && bcftools reheader -s rn.txt -o impz.bcf imp.bcf && bcftools index impz.bcf");
	struct tcase {
		std::vector<std::string> args;
		std::string message;
	};
	// The first five rows add one required option at a time, so each message shows the next one
	// missing. Two similar messages differ in cause: region chr21 leaves no shared variant at all,
	// while a single bin edge leaves variants in the overlap but no interval to put them in. A
	// samples file that does not exist is reported as holding no sample.
	std::vector<tcase> cases = {
		{{}, "You must specify --input"},
		{{"--input", f.list}, "You must specify --output"},
		{{"--input", f.list, "--output", f.out}, "You must specify --minPROB"},
		{{"--input", f.list, "--output", f.out, "--minPROB", "0.9"}, "You must specify --minDP"},
		{base, "You must specify --bins or --groups"},
		{with({"--bins", "0", "0.5", "--groups", write("g.txt", "chr20 100 G x\n")}, base),
		 "You must specify --bins or --groups"},
		{with({"--bins", "0", "0.5", "--thread", "0"}, base), "Number of threads is a strictly positive number."},
		{with({"--bins", "0", "0.5", "--thread", "100000"}, base), "Number of threads cannot exceed 1024 (--thread 100000)"},
		{{"--input", write("bad.txt", "a b c\na b c d e\n\n  \n"), "--output", f.out, "--minPROB", "0.9", "--minDP",
		  "5", "--bins", "0", "0.5"},
		 "No set of files detected in: " + dir.path("bad.txt")},
		{{"--input", dir.path("none.txt"), "--output", f.out, "--minPROB", "0.9", "--minDP", "5", "--bins", "0",
		  "0.5"},
		 "Cannot open input file: " + dir.path("none.txt")},
		{with({"--bins", "0", "0.5", "--input", replaced("val.vcf.gz", "missing.bcf")},
			  {"--output", f.out, "--minPROB", "0.9", "--minDP", "5"}),
		 "Failed to open file: " + dir.path("missing.bcf")},
		{with({"--bins", "0", "0.5", "--input", replaced("imp.bcf", "imp3.bcf")},
			  {"--output", f.out, "--minPROB", "0.9", "--minDP", "5"}),
		 "FPLOIDY out of bounds : 3"},
		{with({"--bins", "0", "0.5", "--input", replaced("imp.bcf", "impz.bcf")},
			  {"--output", f.out, "--minPROB", "0.9", "--minDP", "5"}),
		 "No sample in common between datasets"},
		{with({"--bins", "0", "0.5", "--input", replaced("chr20 ", "chr21 ")},
			  {"--output", f.out, "--minPROB", "0.9", "--minDP", "5"}),
		 "No variant found in the intersection of files."},
		// A region that cannot be read is refused with its line before any file is read.
		{with({"--bins", "0", "0.5", "--input", replaced("chr20 ", "chr20:abc-xyz ")},
			  {"--output", f.out, "--minPROB", "0.9", "--minDP", "5"}),
		 "Region [chr20:abc-xyz] on line 1 of [" + dir.path("list_chr20:abc-xyz .txt") +
			 "]: position [abc] is not a whole number"},
		{with({"--bins", "0.5"}, base), "No usable validation variant has been found in the intersection of files."},
		{with({"--bins", "0", "0.5", "--samples", write("blank.txt", "S1\n \t \n")}, base),
		 "Empty line found in sample file."},
		{with({"--bins", "0", "0.5", "--samples", dir.path("nosamples.txt")}, base),
		 "No sample found in the samples file (--samples)."},
		{with({"--bins", "0", "0.5", "--samples", write("other.txt", "NOPE\n")}, base),
		 "No sample in common between datasets"},
		// Samples of the first set must be in every later set.
		{with({"--bins", "0", "0.5", "--input", write("two.txt", set + "\n" + swapped("imp.bcf", "impz.bcf") + "\n"), "--samples",
			   write("s1.txt", "S1\n")},
			  {"--output", f.out, "--minPROB", "0.9", "--minDP", "5"}),
		 "Samples compared in the first set of files are missing in [" + dir.path("impz.bcf") + "]"},
		{with({"--bins", "0", "0.5"}, {"--input", f.list, "--output", dir.path("no/dir/out"), "--minPROB", "0.9",
										"--minDP", "5"}),
		 "Impossible to create output file [" + dir.path("no/dir/out") + ".error.spl.txt.gz]"},
	};
	for (const tcase& c : cases) {
		std::string text;
		for (auto& a : c.args) text += a + " ";
		SCOPED_TRACE(text);
		e2e::result r = e2e::run(PROGRAM, c.args);
		EXPECT_EQ(r.exit_code, 1);
		// Colour codes are removed first, as they could come between "ERROR: " and the message.
		EXPECT_TRUE(has(e2e::strip_ansi(r.out), "ERROR: " + c.message)) << r.out;
	}
	// The cases share this prefix apart from the one with a missing directory, so one check at the
	// end shows that no failed run left a per-sample report.
	EXPECT_FALSE(e2e::file_exists(f.out + ".error.spl.txt.gz"));
}

// Missing or short values are counted, never read past: GP all missing, a
// missing DS, a GP of one value (two would be a haploid one) and a validation
// PL with two values in a diploid run.
TEST(Concordance, MissingAndShortValuesAreCounted) {
	e2e::scratch_dir dir;
	using conc::vcf;
	// T has two PL values at 100 where a diploid needs three, and is counted as malformed.
	std::string val = vcf({conc::PL_HDR}, {"P", "Q", "R", "T"},
						  {"chr20 100 . A C . . . PL 0,30,60 0,30,60 0,30,60 0,30",
						   "chr20 200 . G T . . . PL 30,0,30 30,0,30 30,0,30 30,0,30"});
	// At 100, P has no GP, Q no dosage and R a GP of a single value. Site 200 is complete for the
	// four samples, which gives each of them at least one ordinary genotype.
	std::string imp = vcf({"##FPLOIDY=2", conc::GT_HDR, conc::DS_HDR, conc::GP_HDR}, {"P", "Q", "R", "T"},
						  {"chr20 100 . A C . . . GT:DS:GP 0|0:0:. 0|0:.:1,0,0 0|0:0.5:0.5 0|0:0:1,0,0",
						   "chr20 200 . G T . . . GT:DS:GP 0|1:1:0,1,0 0|1:1:0,1,0 0|1:1:0,1,0 0|1:1:0,1,0"});
	std::string frq = vcf({conc::AF_HDR}, {}, {"chr20 100 . A C . . AF=0.2", "chr20 200 . G T . . AF=0.2"});
	run_files f = write_set(dir, val, imp, frq);
	e2e::result r = run_concordance(f, {"--minPROB", "0.9", "--minDP", "0", "--bins", "0", "0.5"});
	ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
	EXPECT_TRUE(has(r.out, "     #Missing/malformatted PLs: 1\n"));
	EXPECT_TRUE(has(r.out, "     #Missing/malformatted GPs: 1\n"));
	// Four genotypes at 200 plus Q and R at 100 make 6. P is dropped for its GP and T for its PL,
	// while a missing dosage or a short GP does not exclude a genotype.
	EXPECT_TRUE(has(r.out, "  * #genotypes used in validation = 6 "));
	// R's GP (0.5, then the vector end) has its largest value in calibration bin 49; Q's missing DS spoils its DS r.
	EXPECT_EQ(conc::row(f.out + ".error.cal.txt.gz", "GCsVC", 1, "49")[5], "1");
	// Q is right at both sites, class 0 and then class 1, so the correlation of its classes is
	// exactly 1. Its missing dosage at 100 turns the dosage correlation into nan without touching
	// the first one.
	std::vector<std::string> q_line = conc::row(f.out + ".rsquare.spl.txt.gz", "", 0, "Q");
	ASSERT_EQ(q_line.size(), 3u);
	EXPECT_EQ(q_line[1], "1");
	EXPECT_TRUE(has(q_line[2], "nan"));
}

// A file that breaks off mid-way must not yield reports of the records read so far.
TEST(Concordance, ReadErrorInASetIsFatal) {
	// Builds a large valid set, cuts the imputed file in half and expects the run to stop.
	e2e::scratch_dir dir;
	std::vector<std::string> val_rows, imp_rows, frq_rows;
	for (int i = 1; i <= 3000; i++) {
		// Shared start of the rows in the three files, up to FILTER. The genotype rows add an
		// empty INFO field themselves, while the frequency rows put AF there.
		std::string pos = "chr20 " + std::to_string(10 * i) + " . A C . . ";
		val_rows.push_back(pos + ". PL:DP 0,30,60:9 30,0,30:9");
		imp_rows.push_back(pos + ". GT:DS:GP 0|0:0.0" + std::to_string(i % 10) + ":0.99,0.01,0 0|1:1:0,1,0");
		frq_rows.push_back(pos + "AF=0.2");
	}
	std::string v = e2e::make_vcf(dir, "val.bcf", conc::vcf({conc::PL_HDR, conc::DP_HDR}, {"S1", "S2"}, val_rows));
	std::string i = e2e::make_vcf(
		dir, "imp.bcf", conc::vcf({"##FPLOIDY=2", conc::GT_HDR, conc::DS_HDR, conc::GP_HDR}, {"S1", "S2"}, imp_rows));
	std::string q = e2e::make_vcf(dir, "frq.bcf", conc::vcf({conc::AF_HDR}, {}, frq_rows));
	std::string cut = dir.path("cut.bcf");
	// The index is that of the whole file, copied under the cut file's name, so the cut file is
	// not refused for lack of an index. The assertion makes sure that the shell commands really
	// ran.
	ASSERT_EQ(e2e::shell("head -c $(( $(stat -c %s '" + i + "') / 2 )) '" + i + "' > '" + cut + "' && cp '" + i +
						 ".csi' '" + cut + ".csi'")
				  .exit_code,
			  0);
	// Built by hand instead of through write_set, because the list must name the cut copy and not
	// the intact imp.bcf.
	run_files f{dir.path("list.txt"), dir.path("out")};
	e2e::write_file(f.list, "chr20 " + q + " " + v + " " + cut + "\n");
	e2e::result r = run_concordance(f, {"--minPROB", "0.9", "--minDP", "0", "--bins", "0", "0.5"});
	EXPECT_EQ(r.exit_code, 1);
	// A BGZF file ends with a special empty block. Cutting the file in half removes it, which is
	// how the truncation is recognised.
	EXPECT_TRUE(has(e2e::strip_ansi(r.out), "ERROR: File [" + cut + "] has no BGZF end-of-file marker")) << r.out;
	EXPECT_FALSE(e2e::file_exists(f.out + ".error.spl.txt.gz"));
}
