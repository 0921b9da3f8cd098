// VESTRIX_ligate and VESTRIX_sample on phased chunk files whose records show
// another ploidy than the one the file gives its samples, and the ploidy the
// file gives them as VESTRIX_concordance reads it too.
#include "chunk_fixture.h"
#include "e2e.h"

#include <gtest/gtest.h>

namespace {

using e2e::has;

// One file's text from pieces of one header: the first piece's header, then
// the records of every piece.
std::string joined(const std::vector<chunk_file>& pieces) {
	std::string text;
	for (size_t i = 0; i < pieces.size(); i++)
		for (const std::string& line : e2e::lines(pieces[i].vcf_text()))
			if (i == 0 || line[0] != '#') text += line + "\n";
	return text;
}

// Sites from..to of two samples, each with HS 1 (iteration 0 heterozygous).
chunk_file piece(const std::string& fploidy, std::vector<int> ploidy, int from, int to) {
	chunk_file c;
	c.fploidy = fploidy;
	c.ploidy = ploidy;
	c.add(from, to, "0", {"1", "1"});
	return c;
}

}  // namespace

TEST(PloidyOfRecords, LigateAndSampleHoldRecordsToThePloidyOfTheFile) {
	const std::string header = "phase such samples with their ploidy (VESTRIX_phase --samples-file) rather than "
							   "editing their genotypes, or fix the ##FPLOIDY line if only it is wrong (2 all diploid, "
							   "1 all haploid, -2 mixed)";
	struct tcase {
		std::string name;
		std::vector<chunk_file> pieces;
		std::pair<std::string, std::string> edit;  // first occurrence replaced
		// Refused: the text after "ERROR: Sample [", IN standing for the file.
		// Accepted (empty): the solved GT of both samples at every site.
		std::string message;
		std::vector<std::string> solved;
	};
	const std::vector<tcase> cases = {
		{"diploid header, a haploid sample",
		 {piece("2", {2, 1}, 1, 3)},
		 {},
		 "S2] is haploid in FORMAT/GT at [chr1:1] of [IN], but diploid by ##FPLOIDY=2 in the header of [IN]: " + header,
		 {}},
		// One GT value per sample: the records hold no diploid sample at all.
		{"diploid header, haploid records",
		 {piece("2", {1, 1}, 1, 3)},
		 {},
		 "S1] is haploid in FORMAT/GT at [chr1:1] of [IN], but diploid by ##FPLOIDY=2 in the header of [IN]: " + header,
		 {}},
		{"haploid header, a diploid sample",
		 {piece("1", {1, 2}, 1, 3)},
		 {},
		 "S2] is diploid in FORMAT/GT at [chr1:1] of [IN], but haploid by ##FPLOIDY=1 in the header of [IN]: " + header,
		 {}},
		{"no header line, haploid from the third site",
		 {piece("", {2, 2}, 1, 2), piece("", {2, 1}, 3, 4)},
		 {},
		 "S2] is haploid in FORMAT/GT at [chr1:3] of [IN], but diploid by default, as the header of [IN] has no "
		 "##FPLOIDY line: " +
			 header,
		 {}},
		{"mixed header, a sample turns diploid",
		 {piece("-2", {1, 2}, 1, 2), piece("-2", {2, 2}, 3, 4)},
		 {},
		 "S1] is diploid in FORMAT/GT at [chr1:3] of [IN], but haploid by FORMAT/GT of the first record of [IN] at "
		 "[chr1:1], as ##FPLOIDY=-2 asks: a sample must show one ploidy in every field of every record; phase such "
		 "samples with their ploidy (VESTRIX_phase --samples-file) rather than editing their genotypes",
		 {}},
		{"mixed", {piece("-2", {1, 2}, 1, 3)}, {}, "", {"1 0|1", "1 0|1", "1 0|1"}},
		{"haploid", {piece("1", {1, 1}, 1, 3)}, {}, "", {"1 1", "1 1", "1 1"}},
		// "." stands for a genotype of any ploidy (and solves as REF).
		{"diploid, a missing GT",
		 {piece("2", {2, 2}, 1, 3)},
		 {"\t0/1:1:0,1,0:1\n", "\t.:1:0,1,0:1\n"},
		 "",
		 {"0|1 0|0", "0|1 0|1", "0|1 0|1"}},
	};
	for (const tcase& c : cases) {
		SCOPED_TRACE(c.name);
		e2e::scratch_dir dir;
		std::string text = joined(c.pieces);
		if (!c.edit.first.empty()) text.replace(text.find(c.edit.first), c.edit.first.size(), c.edit.second);
		std::string in = e2e::make_vcf(dir, "in.bcf", text);
		e2e::write_file(dir.path("list.txt"), in + "\n");
		std::string message = c.message;
		for (size_t at; (at = message.find("[IN]")) != std::string::npos;) message.replace(at, 4, "[" + in + "]");

		e2e::result ligated = e2e::run("VESTRIX_ligate", {"--input", dir.path("list.txt"), "-O", dir.path("lig.bcf")});
		e2e::result solved = e2e::run("VESTRIX_sample", {"--input", in, "--solve", "-O", dir.path("solved.bcf")});
		e2e::result sampled = e2e::run("VESTRIX_sample", {"--input", in, "--sample", "-O", dir.path("sampled.bcf")});
		for (const e2e::result* r : {&ligated, &solved, &sampled}) {
			std::string out = e2e::strip_ansi(r->out);
			if (message.empty()) {
				EXPECT_EQ(r->exit_code, 0) << out;
			} else {
				EXPECT_EQ(r->exit_code, 1);
				EXPECT_TRUE(has(out, "\nERROR: Sample [" + message + "\n")) << out;
			}
		}
		if (!message.empty()) {
			for (std::string out : {"lig.bcf", "solved.bcf", "sampled.bcf"})
				EXPECT_FALSE(e2e::file_exists(dir.path(out)));
			continue;
		}
		// Accepted files pass as before: a single chunk is copied without BUF.
		std::string strip = " | bcftools annotate -x INFO/BUF | grep -v '^##'";
		EXPECT_EQ(e2e::shell("bcftools view --no-version '" + dir.path("lig.bcf") + "'" + strip).out,
				  e2e::shell("bcftools view --no-version '" + in + "'" + strip).out);
		std::vector<std::string> gts = e2e::lines(e2e::bcftools_query(dir.path("solved.bcf"), "[%GT ]\\n"));
		for (std::string& g : gts) g.pop_back();
		EXPECT_EQ(gts, c.solved);
	}
}

// ##FPLOIDY and the first record of a mixed file are read once for all three
// programs: one verdict, and for a header line one message naming it.
TEST(PloidyOfRecords, LigateSampleAndConcordanceReadThePloidyAlike) {
	const std::string codes = " of the header of [IN] (2 all diploid, 1 all haploid, -2 mixed)";
	struct tcase {
		std::string fploidy;
		std::vector<int> ploidy;
		// Refused: the ERROR of ligate, sample and concordance, one for all when alike.
		// Accepted (empty): each prints the bullet and counts the samples alike.
		std::vector<std::string> messages;
		std::string bullet, counts;
	};
	const std::vector<tcase> cases = {
		{"2abc", {2, 2}, {"FPLOIDY out of bounds : 2abc, in line [##FPLOIDY=2abc]" + codes}, "", ""},
		{"3", {2, 2}, {"FPLOIDY out of bounds : 3, in line [##FPLOIDY=3]" + codes}, "", ""},
		{"2 ", {2, 2}, {"FPLOIDY out of bounds : 2 , in line [##FPLOIDY=2 ]" + codes}, "", ""},
		{"1\n##FPLOIDY=2",
		 {1, 1},
		 {"The header of [IN] has two ##FPLOIDY lines, [##FPLOIDY=1] and [##FPLOIDY=2], that give its samples two "
		  "ploidies: keep the one line that is right (2 all diploid, 1 all haploid, -2 mixed)"},
		 "",
		 ""},
		{"1\n##FPLOIDY=01",
		 {1, 1},
		 {},
		 "FPLOIDY = 1 [Only haploid samples in the region]",
		 "2 [2 haploids/ 0 diploids]"},
		// (Concordance then refuses to compare samples of two ploidies at once.)
		{"-2", {1, 2}, {}, "FPLOIDY = -2 [Mixed haploid/diploid samples in the region]", "2 [1 haploid/ 1 diploid]"},
		// Mixed, but the first record holds one GT value per sample: each program says so in its words.
		{"-2",
		 {1, 1},
		 {"Cannot read two GT values per sample at position [1] in [IN]",
		  "FORMAT/GT has 2 values for 2 samples at site [chr1:1], expected 2 per sample",
		  "Cannot determine the ploidy of the samples: the first record of [IN] does not hold two FORMAT/GT values "
		  "per sample"},
		 "",
		 ""},
	};
	for (const tcase& c : cases) {
		SCOPED_TRACE("##FPLOIDY=" + c.fploidy);
		e2e::scratch_dir dir;
		std::string in = e2e::make_vcf(dir, "in.bcf", piece(c.fploidy, c.ploidy, 1, 3).vcf_text());
		e2e::write_file(dir.path("list.txt"), in + "\n");
		e2e::write_file(dir.path("sets.txt"), "chr1 " + in + " " + in + " " + in + "\n");
		std::vector<e2e::result> runs = {
			e2e::run("VESTRIX_ligate", {"--input", dir.path("list.txt"), "-O", dir.path("lig.bcf")}),
			e2e::run("VESTRIX_sample", {"--input", in, "--solve", "-O", dir.path("solved.bcf")}),
			e2e::run("VESTRIX_concordance", {"--input", dir.path("sets.txt"), "--output", dir.path("acc"),
											 "--gt-validation", "--af-tag", "RAF", "--minDP", "0", "--minPROB",
											 "0.5", "--bins", "0", "0.5"})};
		for (size_t p = 0; p < runs.size(); p++) {
			std::string out = e2e::strip_ansi(runs[p].out);
			if (c.messages.empty()) {
				EXPECT_TRUE(has(out, "\n  * " + c.bullet + "\n")) << out;
				EXPECT_TRUE(has(out, "samples = " + c.counts + "\n")) << out;
				if (p < 2) {
					EXPECT_EQ(runs[p].exit_code, 0) << out;
				}
				continue;
			}
			std::string message = c.messages[c.messages.size() == 1 ? 0 : p];
			for (size_t at; (at = message.find("[IN]")) != std::string::npos;) message.replace(at, 4, "[" + in + "]");
			EXPECT_EQ(runs[p].exit_code, 1);
			EXPECT_TRUE(has(out, "\nERROR: " + message)) << out;
		}
	}
}
