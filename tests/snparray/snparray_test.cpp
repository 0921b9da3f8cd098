/*
 * Tests genotype calling at two levels: call_genotype directly on a table of likelihoods, and the
 * VESTRIX_snparray program on small files, judged by its exit code, messages and output. Several
 * tests share the four-sample records of fixture and the arguments of base_args, in which some of
 * them replace a value by its index. A record reaches the output when it is biallelic, its
 * CHROM:POS key is in the site list and its share of missing calls does not exceed --minMIS. The
 * expected genotypes follow from PL and DP, not from the GT of the input.
 */
#include "e2e.h"
#include "snparray.h"

#include <htslib/vcf.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>

namespace {

const int32_t kMiss = bcf_int32_missing;

// Number=G asks for one PL value per genotype: three for a diploid sample at a biallelic site, six
// when there are two ALT alleles, as at chr1:200.
const std::string kHeader = "##fileformat=VCFv4.2\n##contig=<ID=chr1,length=100000>\n##contig=<ID=chr2,length=100000>\n"
							"##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">\n"
							"##FORMAT=<ID=GQ,Number=1,Type=Integer,Description=\"Quality\">\n"
							"##FORMAT=<ID=PL,Number=G,Type=Integer,Description=\"Likelihoods\">\n"
							"##FORMAT=<ID=DP,Number=1,Type=Integer,Description=\"Depth\">\n"
							"#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tS1\tS2\tS3\tS4\n";

// The ID comes from the position alone, so the two records at chr1:400 share id400 and the tests
// tell them apart by ALT.
std::string rec(const std::string& chr, int pos, const std::string& ref, const std::string& alt,
				const std::vector<std::string>& samples, const std::string& format = "GT:GQ:PL:DP") {
	std::string line = chr + "\t" + std::to_string(pos) + "\tid" + std::to_string(pos) + "\t" + ref + "\t" + alt +
					   "\t50\tPASS\t.\t" + format;
	for (const auto& s : samples) line += "\t" + s;
	return line + "\n";
}

// With --minPROB 0.99 --minDP 8, missing calls per record: 100: 1/4, 400 (both): 0/4 and 1/4, 500: 2/4.
std::string fixture() {
	// chr1:200 is there for its second ALT, chr1:300 for having GT alone, and chr2:100 would pass
	// every threshold but is not in kSites. The input genotypes often contradict the likelihoods,
	// so a run that merely copied GT would show.
	return kHeader +
		   rec("chr1", 100, "A", "C", {"0/1:11:0,20,200:10", "0/1:12:0,20,200:5", "0/0:13:300,0,300:20", "./.:14:200,100,0:30"}) +
		   rec("chr1", 200, "A", "C,G", {"0/1:1:0,1,2,3,4,5:10", "0/1:1:0,1,2,3,4,5:10", "0/1:1:0,1,2,3,4,5:10",
										"0/1:1:0,1,2,3,4,5:10"}) +
		   rec("chr1", 300, "A", "C", {"0/0", "0/0", "0/0", "0/0"}, "GT") +
		   rec("chr1", 400, "A", "AT", {"0/0:1:0,30,90:9", "0/0:2:90,0,90:9", "0/0:3:90,30,0:9", "0/0:4:0,90,90:9"}) +
		   rec("chr1", 400, "A", "G", {"0/0:5:.:10", "0/0:6:0,90,90:10", "0/0:7:0,90,90:10", "0/0:8:0,90,90:10"}) +
		   rec("chr1", 500, "A", "C", {"0/0:9:0,10,100:10", "0/0:9:0,90,90:.", "0/0:9:0,90,90:10", "0/0:9:0,90,90:10"}) +
		   rec("chr2", 100, "A", "C", {"0/0:9:0,90,90:10", "0/0:9:0,90,90:10", "0/0:9:0,90,90:10", "0/0:9:0,90,90:10"});
}

// Half of these six sites yield nothing: chr1:200 is not biallelic, 1:300 is not the same key as
// chr1:300, and chr2:999 has no record. chr1:300 itself must stay off the list, because a listed
// record without PL ends the run with an error.
const std::string kSites = "chr1:100\nchr1:200\nchr1:400\nchr1:500\n1:300\nchr2:999";

std::vector<std::string> base_args(const e2e::scratch_dir& dir, const std::string& input, const std::string& output,
								   const std::string& min_mis) {
	// The order matters: tests overwrite index 3, the value of --sites, and index 7, the value of
	// --region.
	return {"--input", input, "--sites", dir.path("sites.txt"), "--output", output, "--region", "chr1,chr2",
			"--minPROB", "0.99", "--minDP", "8", "--minMIS", min_mis};
}

}  // namespace

TEST(SnparrayCall, ThresholdsOfProbabilityAndDepth) {
	// expected is the number of ALT alleles in the call, or -1 for no call.
	struct tcase {
		std::vector<int32_t> pl;
		int32_t dp;
		double min_prob;
		int min_dp;
		int expected;
	};
	// Each PL stands for 10^(-PL/10), divided by the sum of the three. For 0,20,200 that is 1 / (1
	// + 0.01 + almost 0) = 0.9901, just above 0.99. The result must be greater than min_prob,
	// while a depth equal to min_dp is enough. When several genotypes pass, the order of the tests
	// decides, which the rows with equal likelihoods pin down.
	std::vector<tcase> cases = {
		{{0, 20, 200}, 10, 0.99, 8, 0},		 // p0 = 1/1.01
		{{0, 20, 200}, 5, 0.99, 8, -1},		 // depth below the threshold
		{{0, 20, 200}, 8, 0.99, 8, 0},		 // depth at the threshold
		{{0, 10, 100}, 10, 0.95, 8, -1},	 // p0 = 1/1.1
		{{20, 0, 20}, 10, 0.98, 0, 1},		 // p1 = 1/1.02
		{{200, 100, 0}, 10, 0.99, 0, 2},	 //
		{{0, 0, 0}, 10, 0.3, 0, 2},			 // all above: ALT homozygote first
		{{0, 0, 255}, 10, 0.5, 0, -1},		 // p0 = p1 = 0.5: strict test
		{{0, 0, 255}, 10, 0.49, 0, 1},		 // heterozygote before REF homozygote
		{{300, 0, 300}, 10, 0.99, 0, 1},	 // above 255 counts as 255
		{{1000, 0, 100000}, 10, 0.99, 0, 1}, //
		{{0, 90, 90}, kMiss, 0.99, 0, 0},	 // missing depth is 0
		{{0, 90, 90}, kMiss, 0.99, 1, -1},	 //
		{{kMiss, 0, 0}, 10, 0.5, 0, -1},	 // missing likelihood
		{{0, 0, kMiss}, 10, 0.1, 0, -1},	 //
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(::testing::PrintToString(c.pl) + " dp=" + std::to_string(c.dp) + " p=" + std::to_string(c.min_prob));
		EXPECT_EQ(call_genotype(c.pl.data(), c.dp, c.min_prob, c.min_dp), c.expected);
	}
}

TEST(SnparrayRun, CallsFilterAndWrite) {
	e2e::scratch_dir dir;
	std::string vcf = e2e::make_vcf(dir, "in.bcf", fixture());
	e2e::write_file(dir.path("sites.txt"), kSites);
	std::string out = dir.path("out.vcf.gz");
	e2e::result r = e2e::run("VESTRIX_snparray", base_args(dir, vcf, out, "0.25"));
	ASSERT_EQ(r.exit_code, 0) << r.out;

	// Calls read back as a user would; FORMAT keeps GQ and loses PL and DP.
	EXPECT_EQ(e2e::bcftools_query(out, "%CHROM:%POS:%ID:%ALT:%QUAL:%FILTER[\\t%GT:%GQ]\\n"),
			  "chr1:100:id100:C:50:PASS\t0/0:11\t./.:12\t0/1:13\t1/1:14\n"
			  "chr1:400:id400:AT:50:PASS\t0/0:1\t0/1:2\t1/1:3\t0/0:4\n"
			  "chr1:400:id400:G:50:PASS\t./.:5\t0/0:6\t0/0:7\t0/0:8\n");
	EXPECT_EQ(e2e::shell("bcftools view -H '" + out + "' | cut -f 9 | sort -u").out, "GT:GQ\n");
	// --no-version keeps bcftools from adding its own lines, so the headers can be compared as
	// text. They are equal, which means PL and DP stay declared although the records no longer
	// carry them.
	EXPECT_EQ(e2e::shell("bcftools view --no-version -h '" + vcf + "'").out,
			  e2e::shell("bcftools view --no-version -h '" + out + "'").out);

	std::string text = r.out;
	// The fixture has seven records, and the one with two ALT alleles is not counted, hence 6
	// processed. Three are written: 3 of 6 processed is 50%, and 3 against 6 listed sites is 50%
	// again, with the two records at chr1:400 counted separately.
	for (std::string expected : std::vector<std::string>{
			 "\nFiles:\n  * Input    : " + vcf + "\n  * Sites    : " + dir.path("sites.txt") + "\n  * Output   : " + out +
				 "\n  * Region   : chr1,chr2\n",
			 "\nParameters:\n  * Seed    : 15052011\n  * MinPROB : 0.99\n  * MinDP   : 8\n  * MinMISS : 0.25\n",
			 "\nReading list of sites to be kept in output\n  * #sites = 6\n",
			 "\nReading input & writing output by streaming\n  * #samples = 4\n"
			 "  * #processed = 6 / #found = 3 / # unfound = 3 / rate = 50%\n"
			 "  * Fraction of SNPs in list found = 50%\n"
			 "  * VCF writing [Compressed / N=4 / L=3] ("})
		EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n---\n" << text;
	EXPECT_EQ(text.find("Total running time"), std::string::npos);
}

TEST(SnparrayRun, MissingRateBoundaryAndOutputModes) {
	e2e::scratch_dir dir;
	std::string vcf = e2e::make_vcf(dir, "in.vcf.gz", fixture());
	e2e::write_file(dir.path("sites.txt"), kSites);
	struct tcase {
		std::string min_mis, output, kept, last_bullet;
	};
	// The limit is inclusive: 0.25 keeps records with one call missing in four, 0.2499 drops them.
	// Even a limit of 1 lets in neither the record with two ALT alleles nor those off the list.
	// The output's name picks the format: .bcf, .vcf.gz, and plain VCF for .vcf and .txt.
	std::vector<tcase> cases = {
		{"0", "a.bcf", "chr1:400:AT\n", "BCF writing [Compressed / N=4 / L=1] ("},
		{"0.2499", "b.vcf", "chr1:400:AT\n", "VCF writing [Uncompressed / N=4 / L=1] ("},
		{"0.25", "c.bcf", "chr1:100:C\nchr1:400:AT\nchr1:400:G\n", "BCF writing [Compressed / N=4 / L=3] ("},
		{"0.5", "d.txt", "chr1:100:C\nchr1:400:AT\nchr1:400:G\nchr1:500:C\n", "VCF writing [Uncompressed / N=4 / L=4] ("},
		{"1", "e.vcf.gz", "chr1:100:C\nchr1:400:AT\nchr1:400:G\nchr1:500:C\n", "VCF writing [Compressed / N=4 / L=4] ("},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.min_mis + " " + c.output);
		e2e::result r = e2e::run("VESTRIX_snparray", base_args(dir, vcf, dir.path(c.output), c.min_mis));
		ASSERT_EQ(r.exit_code, 0) << r.out;
		EXPECT_EQ(e2e::bcftools_query(dir.path(c.output), "%CHROM:%POS:%ALT\\n"), c.kept);
		EXPECT_NE(r.out.find(c.last_bullet), std::string::npos) << r.out;
	}
	// BCF is BGZF-compressed; the plain VCF is text.
	EXPECT_EQ(e2e::shell("head -c 2 '" + dir.path("a.bcf") + "' | od -An -tx1").out, " 1f 8b\n");
	EXPECT_EQ(e2e::read_file(dir.path("b.vcf")).rfind("##fileformat=VCF", 0), 0u);
}

TEST(SnparrayRun, SiteListForms) {
	e2e::scratch_dir dir;
	std::string vcf = e2e::make_vcf(dir, "in.bcf", fixture());
	std::string out = dir.path("out.vcf");
	// The escape sequence after ERROR: resets the terminal's colour. It is part of the captured
	// text, so the expected messages have to contain it.
	const std::string none = "ERROR: \x1b[0mNo site of [" + dir.path("sites.txt") + "] matches a biallelic record of [" +
							 vcf + "] in region [chr1,chr2]";
	struct tcase {
		// A case with a message must fail and leave no output; one without must succeed, and only
		// then is kept compared.
		std::string name, content, sites_bullet, kept, message;
	};
	// A list that matches nothing gives no array: fatal, with the reason when it shows.
	std::vector<tcase> cases = {
		{"duplicates and an empty line", "chr1:100\nchr1:100\n\nchr1:500", "#sites = 3", "chr1:100:C\nchr1:500:C\n", ""},
		{"windows line ends", "chr1:100\r\nchr1:500\r\n", "#sites = 2", "",
		 none + ": 2 sites hold blanks, tabs or carriage returns, which are part of each site\n"},
		{"blanks are part of the key", "chr1:100 \nchr1:500\tx\n", "#sites = 2", "",
		 none + ": 2 sites hold blanks, tabs or carriage returns"},
		{"empty list", "", "#sites = 0", "", none + "\n"},
		{"other contig names", "1:100\n20:500\n", "#sites = 2", "",
		 none + ": sites name contigs that the input does not hold (1, 20; its contigs: chr1, chr2)\n"},
	};
	// In the first case four lines give three sites: the repeated chr1:100 counts once, and the
	// empty line counts as a site of its own. With Windows line ends the carriage return becomes
	// part of the key, so chr1:100 no longer matches.
	for (const auto& c : cases) {
		SCOPED_TRACE(c.name);
		e2e::write_file(dir.path("sites.txt"), c.content);
		// All cases write to the same path, so a file left by an earlier success would spoil the
		// check that a failed run creates none.
		std::remove(out.c_str());
		e2e::result r = e2e::run("VESTRIX_snparray", base_args(dir, vcf, out, "1"));
		EXPECT_EQ(r.exit_code, c.message.empty() ? 0 : 1) << r.out;
		// The line break at the end keeps a count of 2 from matching 20.
		EXPECT_NE(r.out.find("  * " + c.sites_bullet + "\n"), std::string::npos) << r.out;
		EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
		if (c.message.empty()) EXPECT_EQ(e2e::bcftools_query(out, "%CHROM:%POS:%ALT\n"), c.kept);
		else EXPECT_FALSE(e2e::file_exists(out));
	}

	e2e::write_file(dir.path("list"), "chr1:100\nchr1:500\n");
	ASSERT_EQ(e2e::shell("gzip -c '" + dir.path("list") + "' > '" + dir.path("sites.txt.gz") + "'").exit_code, 0);
	std::vector<std::string> args = base_args(dir, vcf, out, "1");
	// Index 3 holds the value of --sites; the compressed list must select the same records as a
	// plain one.
	args[3] = dir.path("sites.txt.gz");
	e2e::result r = e2e::run("VESTRIX_snparray", args);
	ASSERT_EQ(r.exit_code, 0) << r.out;
	EXPECT_EQ(e2e::bcftools_query(out, "%CHROM:%POS:%ALT\n"), "chr1:100:C\nchr1:500:C\n");
}

TEST(SnparrayRun, RegionContigsTheFileLacks) {
	e2e::scratch_dir dir;
	std::string vcf = e2e::make_vcf(dir, "in.bcf", fixture());
	e2e::write_file(dir.path("sites.txt"), "chr1:100\nchr1:500\n");
	std::string out = dir.path("out.vcf");
	struct tcase {
		std::string region, message;
		int code;
	};
	// A region whose only contig is unknown is fatal. When at least one contig of the region is
	// known, the unknown one brings a warning and the run goes on.
	std::vector<tcase> cases = {
		{"20", "ERROR: \x1b[0mRegion [20] names contig [20], which [" + vcf + "] does not hold (its contigs: chr1, chr2)\n", 1},
		{"chr1,chrX", "WARNING: \x1b[0mRegion [chr1,chrX] names contig [chrX], which [" + vcf + "] does not hold", 0},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.region);
		std::vector<std::string> args = base_args(dir, vcf, out, "1");
		// Index 7 holds the value of --region. Both cases share one output path, and the records
		// checked after the loop come from the second case, the one that succeeds.
		args[7] = c.region;
		e2e::result r = e2e::run("VESTRIX_snparray", args);
		EXPECT_EQ(r.exit_code, c.code) << r.out;
		EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
	}
	// Nothing is written for a region that can hold nothing.
	EXPECT_EQ(e2e::bcftools_query(out, "%CHROM:%POS\n"), "chr1:100\nchr1:500\n");
}

TEST(SnparrayRun, OutputsNamingInputsAreRefused) {
	e2e::scratch_dir dir;
	std::string vcf = e2e::make_vcf(dir, "in.bcf", fixture());
	e2e::write_file(dir.path("sites.txt"), kSites);
	// Both links carry names unlike those of the inputs, so comparing paths as text would miss
	// them; they have to be recognised as the same file.
	ASSERT_EQ(e2e::shell("cd '" + dir.dir + "' && ln -s in.bcf link.bcf && ln sites.txt hard.txt").exit_code, 0);
	struct tcase {
		std::string option, path, message;
	};
	// In the --log case with ./out.bcf neither file exists yet, so the clash has to be seen from
	// the paths alone, in spite of their different spelling. The index of the input is protected
	// like the input itself.
	std::vector<tcase> cases = {
		{"--output", vcf, "--output [" + vcf + "] is the same file as --input [" + vcf + "]"},
		{"--output", dir.path("link.bcf"), "--output [" + dir.path("link.bcf") + "] is the same file as --input ["},
		{"--output", dir.path("./sites.txt"), "--output [" + dir.path("./sites.txt") + "] is the same file as --sites ["},
		{"--log", dir.path("hard.txt"), "--log [" + dir.path("hard.txt") + "] is the same file as --sites ["},
		{"--output", vcf + ".csi", "--output [" + vcf + ".csi] is the same file as the index of --input [" + vcf + ".csi]"},
		{"--log", dir.path("./out.bcf"),
		 "--log [" + dir.path("./out.bcf") + "] is the same file as --output [" + dir.path("out.bcf") +
			 "]: refused, the run would write two outputs into one file"},
		{"--output", "-", "--output [-] is standard output: refused, the program prints its log on standard output"},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.message);
		// When --log is the option under test, --output gets a harmless name, so that the log is
		// the only reason for a refusal.
		std::vector<std::string> args = base_args(dir, vcf, c.option == "--output" ? c.path : dir.path("out.bcf"), "1");
		if (c.option == "--log") args.insert(args.end(), {"--log", c.path});
		e2e::expect_refusal("VESTRIX_snparray", args, c.message, {vcf, vcf + ".csi", dir.path("sites.txt")});
	}
	// The refusals of --log come before the output is created, too.
	EXPECT_FALSE(e2e::file_exists(dir.path("out.bcf")));
}

// Records without samples are counted but never pass; progress every 10000 counted records.
TEST(SnparrayRun, NoSamplesAndProgress) {
	e2e::scratch_dir dir;
	std::ostringstream text;
	text << "##fileformat=VCFv4.2\n##contig=<ID=chr1,length=1000000>\n"
			"##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">\n"
			"#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n";
	// Position 7 has two ALT alleles and is not counted, which leaves 20000 of 20001 records.
	for (int p = 1; p <= 20001; p++) text << "chr1\t" << p << "\t.\tA\t" << (p == 7 ? "C,G" : "C") << "\t.\t.\t.\n";
	std::string vcf = e2e::make_vcf(dir, "in.bcf", text.str());
	e2e::write_file(dir.path("sites.txt"), "chr1:5\nchr1:20001\n");
	e2e::result r = e2e::run("VESTRIX_snparray", {"--input", vcf, "--sites", dir.path("sites.txt"), "--output",
												  dir.path("o.bcf"), "--region", "chr1", "--minPROB", "0.9", "--minDP",
												  "0", "--minMIS", "1"});
	ASSERT_EQ(r.exit_code, 0) << r.out;
	// The line for 20000 appears twice: once as progress, since 20000 is a multiple of 10000, and
	// once as the closing total. Both listed positions exist in the input, yet nothing is found,
	// because a record without samples does not pass.
	EXPECT_NE(r.out.find("  * #samples = 0\n"
						 "  * #processed = 10000 / #found = 0 / # unfound = 10000 / rate = 0%\n"
						 "  * #processed = 20000 / #found = 0 / # unfound = 20000 / rate = 0%\n"
						 "  * #processed = 20000 / #found = 0 / # unfound = 20000 / rate = 0%\n"
						 "  * Fraction of SNPs in list found = 0%\n"
						 "  * BCF writing [Compressed / N=0 / L=0] ("),
			  std::string::npos)
		<< r.out;
	EXPECT_EQ(e2e::shell("bcftools view -H '" + dir.path("o.bcf") + "' | wc -l").out, "0\n");
}

TEST(SnparrayRun, CommandLine) {
	e2e::scratch_dir dir;
	// --help wins over the other options: the run succeeds although required ones are absent,
	// prints no banner and creates no log.
	e2e::result r = e2e::run("VESTRIX_snparray", {"--help", "--log", dir.path("h.log"), "--input", "x"});
	EXPECT_EQ(r.exit_code, 0);
	EXPECT_EQ(r.out.find("[VESTRIX]"), std::string::npos);
	EXPECT_NE(r.out.find("--minMIS arg"), std::string::npos);
	EXPECT_EQ(r.out.find("--thread"), std::string::npos);
	EXPECT_FALSE(e2e::file_exists(dir.path("h.log")));

	std::vector<std::string> all = {"--input", "i", "--sites", "s", "--output", "o", "--region", "chr1",
									"--minPROB", "0.9", "--minDP", "3", "--minMIS", "0.1"};
	// Options and values alternate, so stepping by two leaves out one option together with its
	// value, and the error must name exactly that option.
	for (size_t drop = 0; drop < all.size(); drop += 2) {
		std::vector<std::string> args;
		for (size_t i = 0; i < all.size(); i++)
			if (i != drop && i != drop + 1) args.push_back(all[i]);
		SCOPED_TRACE(all[drop]);
		r = e2e::run("VESTRIX_snparray", args);
		EXPECT_EQ(r.exit_code, 1);
		EXPECT_NE(r.out.find("ERROR: \x1b[0mYou must specify " + all[drop] + "\n"), std::string::npos) << r.out;
	}

	// Banner reaches the log; a negative seed passes unchecked.
	e2e::write_file(dir.path("sites.txt"), "chr1:100\n");
	std::string vcf = e2e::make_vcf(dir, "in.bcf", fixture());
	std::vector<std::string> args = base_args(dir, vcf, dir.path("o.vcf"), "1");
	// Joining the seed with = keeps its leading minus from being taken for the start of another
	// option.
	args.insert(args.end(), {"--log", dir.path("run.log"), "--seed=-3"});
	r = e2e::run("VESTRIX_snparray", args);
	EXPECT_EQ(r.exit_code, 0) << r.out;
	std::string log = e2e::read_file(dir.path("run.log"));
	// Searching backwards from position 0 can match only there, so this asks that the log begin
	// with the banner, its empty line included.
	EXPECT_EQ(log.rfind("\n[VESTRIX] Simulation of SNP array from high coverage sequencing data\n", 0), 0u) << log;
	EXPECT_NE(log.find("  * Version       : 1.0.0\n"), std::string::npos);
	EXPECT_NE(log.find("  * Seed    : -3\n"), std::string::npos);
	EXPECT_NE(log.find("  * VCF writing [Uncompressed / N=4 / L=1] ("), std::string::npos);
}

TEST(SnparrayRun, BadInputsAreFatal) {
	e2e::scratch_dir dir;
	// chr1:300 is listed because the files built below put their record with missing fields there.
	e2e::write_file(dir.path("sites.txt"), "chr1:100\nchr1:300\n");
	std::string good = e2e::make_vcf(dir, "good.bcf", fixture());
	std::string unindexed = e2e::make_vcf(dir, "noidx.bcf", fixture(), false);
	// Cut where its end-of-file block starts, as an interrupted copy would leave it; the index stays.
	std::string cut = dir.path("cut.bcf");
	// The BGZF end marker is 28 bytes long. The records before it stay whole, so the missing
	// marker is the only sign of the cut, and without the copied index the run would stop for that
	// reason instead.
	ASSERT_EQ(e2e::shell("head -c -28 '" + good + "' > '" + cut + "' && cp '" + good + ".csi' '" + cut + ".csi'").exit_code, 0);
	std::string no_gt_header = kHeader;
	// From the start of the GT declaration up to the start of the GQ one: exactly one header line
	// goes.
	no_gt_header.erase(no_gt_header.find("##FORMAT=<ID=GT"), no_gt_header.find("##FORMAT=<ID=GQ") -
																 no_gt_header.find("##FORMAT=<ID=GT"));
	std::string no_gt = e2e::make_vcf(
		dir, "nogt.bcf", no_gt_header + rec("chr1", 100, "A", "C", {"0,9,9:9", "0,9,9:9", "0,9,9:9", "0,9,9:9"}, "PL:DP"));
	// Two records, each with one thing to vary: s2 replaces the second sample at chr1:100, and
	// format sets the fields at chr1:300. With a bad s2 the run must stop at chr1:100, before it
	// meets the second record, whose format GT lacks PL as well.
	auto one = [&](const std::string& name, const std::string& format, const std::string& s2) {
		return e2e::make_vcf(dir, name,
							 kHeader + rec("chr1", 100, "A", "C", {"0/0:1:0,9,9:9", s2, "0/0:1:0,9,9:9", "0/0:1:0,9,9:9"}) +
								 rec("chr1", 300, "A", "C", {"0/0", "0/0", "0/0", "0/0"}, format));
	};
	// The samples at chr1:300 give only GT; VCF allows trailing fields to be left out. What
	// matters is which fields FORMAT names: here PL is not among them, in the next file DP is not.
	std::string no_pl = one("nopl.bcf", "GT:DP", "0/0:1:0,9,9:9");
	std::string no_dp = one("nodp.bcf", "GT:PL", "0/0:1:0,9,9:9");
	// The haploid S2 carries two likelihoods, 0 and 9, where the program expects three.
	std::string haploid = one("hap.bcf", "GT", "0:1:0,9:9");
	std::string negative = one("neg.bcf", "GT", "0/0:1:0,-9,9:9");
	struct tcase {
		std::string input, region, output, message;
	};
	std::string out = dir.path("out.vcf");
	// The messages also fix the order of the checks: with the good input, an output in a missing
	// folder must be reported before the record at chr1:300, which has no PL there either.
	std::vector<tcase> cases = {
		{dir.path("absent.bcf"), "chr1", out, "Failed to open file: " + dir.path("absent.bcf")},
		{unindexed, "chr1", out, "Failed to load index of the file: " + unindexed},
		{cut, "chr2", out, "File [" + cut + "] has no BGZF end-of-file marker: it may be truncated"},
		{good, "chr1:x-", out,
		 "Impossible to jump to region [chr1:x-] in [" + good +
			 "]: position [x] is not a whole number (--region)"},
		{good, "", out, "Impossible to jump to region [] in [" + good + "]: it names no region (--region)"},
		{good, "chr1", dir.path("none/out.vcf"), "Impossible to create output file [" + dir.path("none/out.vcf") + "]"},
		{no_gt, "chr1", out, "The header of [" + no_gt + "] does not declare FORMAT/GT"},
		{no_pl, "chr1", out, "No integer FORMAT/PL at site chr1:300 in [" + no_pl + "]"},
		{no_dp, "chr1", out, "No integer FORMAT/DP at site chr1:300 in [" + no_dp + "]"},
		{haploid, "chr1", out, "Sample S2 has 2 PL values at site chr1:100 in [" + haploid + "], three expected"},
		{negative, "chr1", out, "Negative PL value -9 for sample S2 at site chr1:100 in [" + negative + "]"},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.message);
		e2e::result r = e2e::run("VESTRIX_snparray", {"--input", c.input, "--sites", dir.path("sites.txt"), "--output",
													  c.output, "--region", c.region, "--minPROB", "0.9", "--minDP",
													  "0", "--minMIS", "1"});
		EXPECT_EQ(r.exit_code, 1);
		// The colour reset before the message and the line break after it make this a match of the
		// whole message, not of a part.
		EXPECT_NE(r.out.find("ERROR: \x1b[0m" + c.message + "\n"), std::string::npos) << r.out;
	}

	// One list does not exist, the other has a .gz name but holds plain text. Only the start of
	// the message and the named path are checked, so the reason given may differ between the two.
	for (std::string sites : {dir.path("absent.txt"), dir.path("bad.gz")}) {
		e2e::write_file(dir.path("bad.gz"), "not gzip data\n");
		e2e::result r = e2e::run("VESTRIX_snparray", {"--input", good, "--sites", sites, "--output", out, "--region",
													  "chr1", "--minPROB", "0.9", "--minDP", "0", "--minMIS", "1"});
		EXPECT_EQ(r.exit_code, 1);
		EXPECT_NE(r.out.find("ERROR: \x1b[0mImpossible to "), std::string::npos) << r.out;
		EXPECT_NE(r.out.find("site list [" + sites + "]"), std::string::npos) << r.out;
	}
}
