// Every program that takes a region reads the same text the same way: a text
// it accepts gives the very run of the plain text it stands for, and a text
// it refuses is named whole with what is wrong with it.
#include "e2e.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>

namespace {

using e2e::has;

// A program's run on a region, into files tagged `tag`: the result and the output read back.
using region_run = std::function<std::pair<e2e::result, std::string>(const std::string& region, const std::string& tag)>;

struct program {
	std::string name;
	region_run run;
	// The whole message of a refusal, from the region text, the reason and the run's tag.
	std::function<std::string(const std::string& text, const std::string& why, const std::string& tag)> refusal;
};

struct region_case {
	std::string text;
	std::string plain;  // accepted as this text; empty when refused
	std::string why;    // the reason of the region list readers (chunk, snparray, concordance)
	std::string phase;  // phase's whole message; empty when it accepts the text as `plain`
};

// The array program calls genotypes from PL and DP, and its output holds GT,
// which the header must declare: the targets of sim so declared, and a list
// of their sites (dir/sites.txt).
std::string array_input_of(const e2e::scratch_dir& dir, const e2e::simulated& sim) {
	std::string array_input = dir.path("array_in.bcf");
	EXPECT_EQ(e2e::shell("cd '" + dir.dir + "' && bcftools view -h '" + sim.target +
						 "' | sed '/^#CHROM/i ##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">' > gt.txt"
						 " && bcftools reheader -h gt.txt -o array_in.bcf '" + sim.target +
						 "' && bcftools index array_in.bcf")
				  .exit_code,
			  0);
	std::string sites;
	for (const std::string& pos : e2e::lines(e2e::bcftools_query(sim.target, "%POS\\n"))) sites += "chr20:" + pos + "\n";
	e2e::write_file(dir.path("sites.txt"), sites);
	return array_input;
}

const char* const simulation = "--reference-samples 10 --target-samples 2 --sites 200 --length 300000 --seed 3";

}  // namespace

TEST(RegionForms, EveryProgramReadsATextTheSameWay) {
	e2e::scratch_dir dir;
	e2e::simulated sim = e2e::simulate(dir, simulation);
	ASSERT_EQ(sim.exit_code, 0) << sim.out;
	std::string imputed = dir.path("imputed.bcf");
	ASSERT_EQ(e2e::phase(sim, imputed, {"chr20:1-300000"}).exit_code, 0);
	std::string array_input = array_input_of(dir, sim);

	auto jump = [](const std::string& input) {
		return [input](const std::string& text, const std::string& why, const std::string&) {
			return "Impossible to jump to region [" + text + "] in [" + input + "]: " + why + " (--region)";
		};
	};
	std::vector<program> programs = {
		{"VESTRIX_phase",
		 [&](const std::string& region, const std::string& tag) {
			 std::string out = dir.path("phased_" + tag + ".bcf");
			 e2e::result r = e2e::phase(sim, out, {region, region});
			 return std::make_pair(r, r.exit_code ? "" : e2e::bcftools_query(out, "%POS %REF %ALT %BUF[ %GT %DS]\\n"));
		 },
		 nullptr},
		{"VESTRIX_chunk",
		 [&](const std::string& region, const std::string& tag) {
			 std::string out = dir.path("chunks_" + tag + ".txt");
			 e2e::result r = e2e::run("VESTRIX_chunk", {"-I", sim.reference, "--region", region, "-O", out,
														"--window-size", "40000", "--window-count", "20",
														"--buffer-size", "5000", "--buffer-count", "5"});
			 return std::make_pair(r, r.exit_code ? "" : e2e::read_file(out));
		 },
		 jump(sim.reference)},
		{"VESTRIX_snparray",
		 [&](const std::string& region, const std::string& tag) {
			 std::string out = dir.path("array_" + tag + ".vcf");
			 e2e::result r = e2e::run("VESTRIX_snparray", {"--input", array_input, "--sites", dir.path("sites.txt"),
														   "--output", out, "--region", region, "--minPROB", "0.5",
														   "--minDP", "0", "--minMIS", "1"});
			 return std::make_pair(r, r.exit_code ? "" : e2e::bcftools_query(out, "%POS %REF %ALT[ %GT]\\n"));
		 },
		 jump(array_input)},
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
		 [&](const std::string& text, const std::string& why, const std::string& tag) {
			 return "Region [" + text + "] on line 1 of [" + dir.path("list_" + tag + ".txt") + "]: " + why;
		 }},
	};

	const std::string chrom_id = "Input region needs to be specificied as chrX:Y-Z (chromosome ID cannot be extracted)";
	const std::string extent = "Input region needs to be specificied as chrX:Y-Z (genomic positions cannot be extracted)";
	auto given = [](const std::string& text, const std::string& why) {
		return "Input region [" + text + "] given by --input-region: " + why;
	};
	auto neither = [](const std::string& digits, const std::string& contig) {
		return "the comma in [" + digits +
			   "] neither separates thousands (groups of three digits, as in 1,000,000) nor begins a region (after a "
			   "position, list a contig whose name begins with a digit with its positions, as in " +
			   contig + ":1-)";
	};
	const std::string colons = "it holds more than one ':' (a contig whose name holds ':' cannot be named in a region)";
	const std::string groups = "does not separate thousands (groups of three digits, as in 1,000,000)";
	std::vector<region_case> cases = {
		{"chr20:1-300,000", "chr20:1-300000", "", ""},
		{"chr20:20,000-0,280,000", "chr20:20000-280000", "", ""},
		{"chr20", "chr20", "", chrom_id},
		{"chr20:1-150,000,chr20:200,000-300,000", "chr20:1-150000,chr20:200000-300000", "", chrom_id},
		// Commas that are neither list separators nor thousands: refused, never cut into a list.
		{"chr20:1,30,0000-1,600,000", "", neither("1,30", "30"),
		 given("chr20:1,30,0000-1,600,000", "position [1,30,0000] is not a whole number: the comma in [1,30] " + groups)},
		{"chr20:1000-2000,21", "", neither("2000,21", "21"),
		 given("chr20:1000-2000,21", "position [2000,21] is not a whole number: the comma in [2000,21] " + groups)},
		// One ':' in a region: a contig name holding ':' is refused, named whole.
		{"HLA-A*01:01:01:01:1-100", "", colons, chrom_id},
		{"chr20::1-300000", "", colons, chrom_id},
		{"chr20:1-2-3", "", "[1-2-3] after the ':' is not START, START- or START-END", extent},
		{"chr20:-5-300000", "", "position [-5] is negative", given("chr20:-5-300000", "position [-5] is negative")},
		// Positions are 1-based: 0 is no position, whatever the thread count.
		{"chr20:0-300,000", "", "position [0] is 0, but positions are 1-based",
		 given("chr20:0-300,000", "position [0] is 0, but positions are 1-based")},
		{"chr20:1-300000x", "", "position [300000x] is not a whole number",
		 given("chr20:1-300000x", "position [300000x] is not a whole number")},
		{"chr20:1-200,000,000,000,000,000,000,000", "",
		 "position [200,000,000,000,000,000,000,000] is beyond 17592186044415, the largest position taken here",
		 given("chr20:1-200,000,000,000,000,000,000,000",
			   "position [200,000,000,000,000,000,000,000] is beyond 2147483647, the largest position taken here")},
		{"chr20:300000-1", "", "start 300000 lies after end 1",
		 "Input genomic region coordinates are incorrect (start >= stop)"},
	};

	std::map<std::string, std::pair<e2e::result, std::string>> plain_runs;  // by program and plain text
	for (size_t i = 0; i < cases.size(); i++) {
		const region_case& c = cases[i];
		for (const program& p : programs) {
			SCOPED_TRACE(p.name + " on [" + c.text + "]");
			const bool phase = p.name == "VESTRIX_phase";
			const std::string tag = "case" + std::to_string(i);
			auto got = p.run(c.text, tag);
			const std::string message = phase ? c.phase : c.plain.empty() ? c.why : "";
			if (message.empty()) {
				ASSERT_EQ(got.first.exit_code, 0) << got.first.out;
				auto& plain = plain_runs[p.name + " " + c.plain];
				if (plain.second.empty()) plain = p.run(c.plain, "plain" + std::to_string(plain_runs.size()));
				ASSERT_EQ(plain.first.exit_code, 0) << plain.first.out;
				EXPECT_FALSE(got.second.empty());
				EXPECT_EQ(got.second, plain.second);
				continue;
			}
			const std::string expected = phase ? message : p.refusal(c.text, message, tag);
			EXPECT_EQ(got.first.exit_code, 1);
			EXPECT_TRUE(has(e2e::strip_ansi(got.first.out), "\nERROR: " + expected + "\n")) << got.first.out;
		}
	}
}

// A list naming a contig that the file lacks reads nothing there: both
// programs that take a list say so alike, and read the rest.
TEST(RegionForms, AContigTheFileLacksIsNamedAlike) {
	e2e::scratch_dir dir;
	e2e::simulated sim = e2e::simulate(dir, simulation);
	ASSERT_EQ(sim.exit_code, 0) << sim.out;
	std::string array_input = array_input_of(dir, sim);
	struct program {
		std::string name, input;
		std::function<std::vector<std::string>(const std::string& region, const std::string& output)> args;
	};
	std::vector<program> programs = {
		{"VESTRIX_chunk", sim.reference,
		 [&](const std::string& region, const std::string& output) {
			 return std::vector<std::string>{"-I", sim.reference, "--region", region, "-O", output,
											 "--window-size", "40000", "--window-count", "20"};
		 }},
		{"VESTRIX_snparray", array_input,
		 [&](const std::string& region, const std::string& output) {
			 return std::vector<std::string>{"--input", array_input, "--sites", dir.path("sites.txt"), "--output",
											 output, "--region", region, "--minPROB", "0.5", "--minDP", "0",
											 "--minMIS", "1"};
		 }},
	};
	for (const program& p : programs) {
		SCOPED_TRACE(p.name);
		const std::string with_absent = dir.path(p.name + "_absent.txt"), alone = dir.path(p.name + "_alone.txt");
		e2e::result r = e2e::run(p.name, p.args("chr20,chr21", with_absent));
		ASSERT_EQ(r.exit_code, 0) << r.out;
		EXPECT_TRUE(has(e2e::strip_ansi(r.out), "\nWARNING: Region [chr20,chr21] names contig [chr21], which [" +
													p.input + "] does not hold (its contigs: chr20)\n"))
			<< r.out;
		ASSERT_EQ(e2e::run(p.name, p.args("chr20", alone)).exit_code, 0);
		EXPECT_EQ(e2e::shell("grep -v '^##' '" + with_absent + "'").out,
				  e2e::shell("grep -v '^##' '" + alone + "'").out);
	}
}
