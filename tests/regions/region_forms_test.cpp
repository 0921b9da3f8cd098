// Every program that takes a region reads it the same way: thousands
// separators give the very run written without them, and a position that is
// not a whole number, or does not fit, is refused with the region named.
#include "e2e.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using e2e::has;

struct program_case {
	std::string name;
	// Runs the program on a region into files tagged `tag`; gives the result and the output read back.
	std::function<std::pair<e2e::result, std::string>(const std::string& region, const std::string& tag)> run;
	std::string plain, commas, bad, message;
};

}  // namespace

TEST(RegionForms, CommasReadAsThousandsAndBadPositionsRefused) {
	e2e::scratch_dir dir;
	e2e::simulated sim =
		e2e::simulate(dir, "--reference-samples 10 --target-samples 2 --sites 200 --length 300000 --seed 3");
	ASSERT_EQ(sim.exit_code, 0) << sim.out;
	std::string imputed = dir.path("imputed.bcf");
	ASSERT_EQ(e2e::phase(sim, imputed, {"chr20:1-300000"}).exit_code, 0);
	// The array program calls genotypes from PL and DP, and its output holds GT, which the header must declare.
	std::string array_input = dir.path("array_in.bcf");
	ASSERT_EQ(e2e::shell("cd '" + dir.dir + "' && bcftools view -h '" + sim.target +
						 "' | sed '/^#CHROM/i ##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">' > gt.txt"
						 " && bcftools reheader -h gt.txt -o array_in.bcf '" + sim.target +
						 "' && bcftools index array_in.bcf")
				  .exit_code,
			  0);
	std::string sites;
	for (const std::string& pos : e2e::lines(e2e::bcftools_query(sim.target, "%POS\\n"))) sites += "chr20:" + pos + "\n";
	e2e::write_file(dir.path("sites.txt"), sites);

	auto query = [](const std::string& file) { return e2e::bcftools_query(file, "%POS %REF %ALT[ %GT %DS]\\n"); };
	std::vector<program_case> cases = {
		{"VESTRIX_phase",
		 [&](const std::string& region, const std::string& tag) {
			 std::string out = dir.path("phased_" + tag + ".bcf");
			 e2e::result r = e2e::phase(sim, out, {region, tag == "commas" ? "chr20:50,000-250,000" : "chr20:50000-250000"});
			 return std::make_pair(r, r.exit_code ? "" : query(out));
		 },
		 "chr20:1-300000", "chr20:1-300,000", "chr20:1-4296067296",
		 "Input region [chr20:1-4296067296] given by --input-region: position [4296067296] is beyond 2147483647"},
		{"VESTRIX_chunk",
		 [&](const std::string& region, const std::string& tag) {
			 std::string out = dir.path("chunks_" + tag + ".txt");
			 e2e::result r = e2e::run("VESTRIX_chunk", {"-I", sim.reference, "--region", region, "-O", out,
														"--window-size", "40000", "--window-count", "20",
														"--buffer-size", "5000", "--buffer-count", "5"});
			 return std::make_pair(r, r.exit_code ? "" : e2e::read_file(out));
		 },
		 "chr20:20000-280000", "chr20:20,000-280,000", "chr20:20,000-280,000x",
		 "Impossible to jump to region [chr20:20,000-280,000x] in [" + sim.reference +
			 "]: position [280,000x] is not a whole number (--region)"},
		{"VESTRIX_snparray",
		 [&](const std::string& region, const std::string& tag) {
			 std::string out = dir.path("array_" + tag + ".vcf");
			 e2e::result r = e2e::run("VESTRIX_snparray", {"--input", array_input, "--sites", dir.path("sites.txt"),
														   "--output", out, "--region", region, "--minPROB", "0.5",
														   "--minDP", "0", "--minMIS", "1"});
			 return std::make_pair(r, r.exit_code ? "" : e2e::bcftools_query(out, "%POS %REF %ALT[ %GT]\\n"));
		 },
		 "chr20:1-150000,chr20:200000-300000", "chr20:1-150,000,chr20:200,000-300,000", "chr20:1-150,000,chr20:-5",
		 "Impossible to jump to region [chr20:1-150,000,chr20:-5] in [" + array_input +
			 "]: [chr20:-5]: position [-5] is negative (--region)"},
		{"VESTRIX_concordance",
		 [&](const std::string& region, const std::string& tag) {
			 std::string list = dir.path("list_" + tag + ".txt"), out = dir.path("conc_" + tag);
			 e2e::write_file(list, region + " " + imputed + " " + sim.truth + " " + imputed + "\n");
			 e2e::result r = e2e::run("VESTRIX_concordance",
									  {"--input", list, "--output", out, "--gt-validation", "--af-tag", "RAF", "--minDP",
									   "0", "--minPROB", "0.5", "--bins", "0", "0.05", "0.5"});
			 std::string reports;
			 for (std::string suffix : {".error.spl.txt.gz", ".error.grp.txt.gz", ".error.cal.txt.gz",
										".rsquare.grp.txt.gz", ".rsquare.spl.txt.gz"})
				 if (!r.exit_code) reports += e2e::read_file(out + suffix);
			 return std::make_pair(r, reports);
		 },
		 "chr20:1-200000", "chr20:1-200,000", "chr20:1-200,000,000,000,000,000,000,000",
		 "Region [chr20:1-200,000,000,000,000,000,000,000] on line 1 of [" + dir.path("list_bad.txt") +
			 "]: position [200,000,000,000,000,000,000,000] is beyond "},
	};
	for (const program_case& c : cases) {
		SCOPED_TRACE(c.name);
		auto plain = c.run(c.plain, "plain");
		ASSERT_EQ(plain.first.exit_code, 0) << plain.first.out;
		EXPECT_FALSE(plain.second.empty());
		auto commas = c.run(c.commas, "commas");
		ASSERT_EQ(commas.first.exit_code, 0) << commas.first.out;
		EXPECT_EQ(commas.second, plain.second);

		auto bad = c.run(c.bad, "bad");
		EXPECT_EQ(bad.first.exit_code, 1);
		EXPECT_TRUE(has(e2e::strip_ansi(bad.first.out), "\nERROR: " + c.message)) << bad.first.out;
	}
}
