// VESTRIX_concordance on samples whose ploidy in the validation file is not
// the one of the imputed file, and on imputed files whose records show
// another ploidy than the one the file gives its samples.
#include "concordance_fixture.h"

#include <gtest/gtest.h>

namespace {

using e2e::has;

struct set_files {
	std::string val, imp, list, out;
};

// One set of files over the sites 100, 200 and 300 of chr20; no ##FPLOIDY
// line when fploidy is empty.
set_files write_set(const e2e::scratch_dir& dir, const std::string& fploidy, const std::vector<std::string>& samples,
					const std::vector<std::string>& imputed, const std::vector<std::string>& validation) {
	using conc::vcf;
	set_files f;
	f.val = e2e::make_vcf(dir, "val.bcf", vcf({conc::GT_HDR, conc::PL_HDR}, samples, validation));
	std::vector<std::string> meta = {conc::GT_HDR, conc::DS_HDR, conc::GP_HDR};
	if (!fploidy.empty()) meta.insert(meta.begin(), "##FPLOIDY=" + fploidy);
	f.imp = e2e::make_vcf(dir, "imp.bcf", vcf(meta, samples, imputed));
	std::string frq = e2e::make_vcf(
		dir, "frq.bcf",
		vcf({conc::AF_HDR}, {},
			{"chr20 100 . A C . . AF=0.2", "chr20 200 . G T . . AF=0.4", "chr20 300 . C G . . AF=0.3"}));
	f.list = dir.path("list.txt");
	f.out = dir.path("out");
	e2e::write_file(f.list, "chr20 " + frq + " " + f.val + " " + f.imp + "\n");
	return f;
}

e2e::result run(const set_files& f, const std::vector<std::string>& extra = {}) {
	std::vector<std::string> args = {"--input", f.list, "--output", f.out, "--minPROB", "0.9", "--minDP", "0",
									 "--bins", "0", "0.5"};
	args.insert(args.end(), extra.begin(), extra.end());
	return e2e::run("VESTRIX_concordance", args);
}

// --samples naming the given samples in this order, when there are any.
std::vector<std::string> samples_option(const e2e::scratch_dir& dir, const std::vector<std::string>& names) {
	if (names.empty()) return {};
	std::string text;
	for (const auto& n : names) text += n + "\n";
	e2e::write_file(dir.path("samples.txt"), text);
	return {"--samples", dir.path("samples.txt")};
}

}  // namespace

TEST(ConcordancePloidy, SampleOfAnotherPloidyInTheValidationFileIsNamed) {
	struct tcase {
		std::string name, fploidy;
		std::vector<std::string> imputed, validation, extra, samples;
		std::string sample, in_validation, in_imputed, others;
	};
	const std::vector<tcase> cases = {
		// A, haploid once imputed, is called diploid (heterozygous throughout):
		// its first two PL values read as haploid ones gave a constant class
		// and NaN correlations. B is haploid in both files but at 300.
		{"diploid validation PL",
		 "1",
		 {"chr20 100 . A C . . . GT:DS:GP 0:0.1:0.9,0.1 1:0.9:0.1,0.9",
		  "chr20 200 . G T . . . GT:DS:GP 1:0.8:0.2,0.8 0:0.2:0.8,0.2",
		  "chr20 300 . C G . . . GT:DS:GP 0:0.1:0.9,0.1 1:0.7:0.3,0.7"},
		 {"chr20 100 . A C . . . PL 30,0,30 30,0", "chr20 200 . G T . . . PL 30,0,30 0,30",
		  "chr20 300 . C G . . . PL 30,0,30 30,0,30"},
		 {},
		 {},
		 "A",
		 "diploid",
		 "haploid",
		 ""},
		// Both differ, compared in the order B, A: the first in the file is named.
		{"named in file order",
		 "1",
		 {"chr20 100 . A C . . . GT:DS:GP 0:0.1:0.9,0.1 1:0.9:0.1,0.9",
		  "chr20 200 . G T . . . GT:DS:GP 1:0.8:0.2,0.8 0:0.2:0.8,0.2",
		  "chr20 300 . C G . . . GT:DS:GP 0:0.1:0.9,0.1 1:0.7:0.3,0.7"},
		 {"chr20 100 . A C . . . PL 30,0,30 0,30,60", "chr20 200 . G T . . . PL 30,0,30 0,30,60",
		  "chr20 300 . C G . . . PL 30,0,30 0,30,60"},
		 {},
		 {"B", "A"},
		 "A",
		 "diploid",
		 "haploid",
		 " (and 1 other sample whose ploidy differs)"},
		// B's "." tells no ploidy; its other calls are haploid.
		{"haploid validation GT",
		 "2",
		 {"chr20 100 . A C . . . GT:DS:GP 0|1:1:0,1,0 0|0:0:1,0,0",
		  "chr20 200 . G T . . . GT:DS:GP 1|1:2:0,0,1 0|1:1:0,1,0",
		  "chr20 300 . C G . . . GT:DS:GP 0|0:0:1,0,0 1|1:2:0,0,1"},
		 {"chr20 100 . A C . . . GT 0/1 0", "chr20 200 . G T . . . GT 1/1 .", "chr20 300 . C G . . . GT 0/0 1"},
		 {"--gt-validation"},
		 {},
		 "B",
		 "haploid",
		 "diploid",
		 ""},
	};
	for (const tcase& c : cases) {
		SCOPED_TRACE(c.name);
		e2e::scratch_dir dir;
		set_files f = write_set(dir, c.fploidy, {"A", "B"}, c.imputed, c.validation);
		std::vector<std::string> extra = c.extra, samples = samples_option(dir, c.samples);
		extra.insert(extra.end(), samples.begin(), samples.end());
		e2e::result r = run(f, extra);
		EXPECT_EQ(r.exit_code, 1);
		EXPECT_TRUE(has(e2e::strip_ansi(r.out), "\nERROR: Sample [" + c.sample + "] is " + c.in_validation + " in [" +
													f.val + "] but " + c.in_imputed + " in [" + f.imp +
													"] by ##FPLOIDY=" + c.fploidy + " in the header of [" + f.imp +
													"]" + c.others +
													": genotypes of two ploidies cannot be compared; leave such "
													"samples out with --samples\n"))
			<< r.out;
		EXPECT_FALSE(e2e::file_exists(f.out + ".rsquare.spl.txt.gz"));
	}
}

TEST(ConcordancePloidy, RecordOfAnotherPloidyCountsAsMissing) {
	// B is haploid in both files but for one diploid PL: that genotype is
	// missing, not read as haploid values, and the run goes on.
	e2e::scratch_dir dir;
	set_files f = write_set(dir, "1", {"B"},
							{"chr20 100 . A C . . . GT:DS:GP 1:0.9:0.1,0.9",
							 "chr20 200 . G T . . . GT:DS:GP 0:0.2:0.8,0.2",
							 "chr20 300 . C G . . . GT:DS:GP 1:0.7:0.3,0.7"},
							{"chr20 100 . A C . . . PL 30,0", "chr20 200 . G T . . . PL 0,30",
							 "chr20 300 . C G . . . PL 0,30,60"});
	e2e::result r = run(f);
	ASSERT_EQ(r.exit_code, 0) << r.out;
	EXPECT_TRUE(has(r.out, "     #Missing/malformatted PLs: 1\n")) << r.out;
	EXPECT_TRUE(has(r.out, "  * #genotypes used in validation = 2 ")) << r.out;
	EXPECT_EQ(conc::row(f.out + ".error.spl.txt.gz", "GCsV", 2, "B"),
			  conc::fields("GCsV 0 B 1 1 0 0 0.000 0.000 0.000 1.000000 1.000000"));
}

TEST(ConcordancePloidy, ImputedRecordsShowThePloidyTheFileGives) {
	const std::string header = "phase such samples with their ploidy (VESTRIX_phase --samples-file) rather than "
							   "editing their genotypes, or fix the ##FPLOIDY line if only it is wrong (2 all diploid, "
							   "1 all haploid, -2 mixed)";
	const std::string mixed = "a sample must show one ploidy in every field of every record; phase such samples with "
							  "their ploidy (VESTRIX_phase --samples-file) rather than editing their genotypes";
	const std::vector<std::string> diploid_pl = {"chr20 100 . A C . . . PL 0,30,60 30,0,30",
												 "chr20 200 . G T . . . PL 30,0,30 60,30,0",
												 "chr20 300 . C G . . . PL 0,30,60 30,0,30"};
	const std::vector<std::string> haploid_pl = {"chr20 100 . A C . . . PL 0,30 30,0",
												 "chr20 200 . G T . . . PL 30,0 0,30",
												 "chr20 300 . C G . . . PL 0,30 30,0"};
	struct tcase {
		std::string name, fploidy;
		std::vector<std::string> imputed, validation, samples;
		// Refused: the text after "ERROR: Sample [", IMP standing for the
		// imputed file. Accepted (empty): every genotype of the samples compared.
		std::string message;
		int compared;
	};
	const std::vector<tcase> cases = {
		// GT made haploid by a ploidy-fixing tool, GP and DS left diploid;
		// compared in the order B, A, named in file order.
		{"diploid header, haploid GT",
		 "2",
		 {"chr20 100 . A C . . . GT:DS:GP 0/0:0:1,0,0 0/1:1:0,1,0",
		  "chr20 200 . G T . . . GT:DS:GP 0:1.1:0,0.9,0.1 1:1.9:0,0.1,0.9",
		  "chr20 300 . C G . . . GT:DS:GP 0/0:0:1,0,0 0/1:1:0,1,0"},
		 diploid_pl,
		 {"B", "A"},
		 "A] is haploid in FORMAT/GT at [chr20:200] of [IMP], but diploid by ##FPLOIDY=2 in the header of [IMP]: " +
			 header,
		 0},
		{"haploid header, diploid records",
		 "1",
		 {"chr20 100 . A C . . . GT:DS:GP 0/0:0:1,0,0 0/1:1:0,1,0",
		  "chr20 200 . G T . . . GT:DS:GP 0/1:1:0,1,0 1/1:2:0,0,1",
		  "chr20 300 . C G . . . GT:DS:GP 0/0:0:1,0,0 0/1:1:0,1,0"},
		 haploid_pl,
		 {},
		 "A] is diploid in FORMAT/GT at [chr20:100] of [IMP], but haploid by ##FPLOIDY=1 in the header of [IMP]: " +
			 header,
		 0},
		// The header fixed after editing GT: the diploid GP would be read as haploid ones.
		{"haploid header, diploid GP",
		 "1",
		 {"chr20 100 . A C . . . GT:DS:GP 0:0:1,0 1:1:0,1", "chr20 200 . G T . . . GT:DS:GP 1:1:0,1 1:1.9:0,0.1,0.9",
		  "chr20 300 . C G . . . GT:DS:GP 0:0:1,0 1:1:0,1"},
		 haploid_pl,
		 {},
		 "B] is diploid in FORMAT/GP at [chr20:200] of [IMP], but haploid by ##FPLOIDY=1 in the header of [IMP]: " +
			 header,
		 0},
		// Two GP values are a haploid sample's, not a short diploid one.
		{"diploid header, haploid GP",
		 "2",
		 {"chr20 100 . A C . . . GT:DS:GP 0/0:0:1,0,0 0/1:1:0,1,0",
		  "chr20 200 . G T . . . GT:DS:GP 0/1:1:0,1,0 1/1:1:0.1,0.9",
		  "chr20 300 . C G . . . GT:DS:GP 0/0:0:1,0,0 0/1:1:0,1,0"},
		 diploid_pl,
		 {},
		 "B] is haploid in FORMAT/GP at [chr20:200] of [IMP], but diploid by ##FPLOIDY=2 in the header of [IMP]: " +
			 header,
		 0},
		{"no header line, haploid records",
		 "",
		 {"chr20 100 . A C . . . GT:DS:GP 0:0:1,0 1:1:0,1", "chr20 200 . G T . . . GT:DS:GP 1:1:0,1 0:0:1,0",
		  "chr20 300 . C G . . . GT:DS:GP 0:0:1,0 1:1:0,1"},
		 haploid_pl,
		 {},
		 "A] is haploid in FORMAT/GT at [chr20:100] of [IMP], but diploid by default, as the header of [IMP] has no "
		 "##FPLOIDY line: " +
			 header,
		 0},
		// A is haploid at the first record, which gives each sample its ploidy.
		{"mixed header, a sample turns diploid",
		 "-2",
		 {"chr20 100 . A C . . . GT:DS:GP 0:0:1,0 0/1:1:0,1,0", "chr20 200 . G T . . . GT:DS:GP 1:1:0,1 1/1:2:0,0,1",
		  "chr20 300 . C G . . . GT:DS:GP 0/1:1:0,1,0 0/1:1:0,1,0"},
		 haploid_pl,
		 {"A"},
		 "A] is diploid in FORMAT/GT at [chr20:300] of [IMP], but haploid by FORMAT/GT of the first record of [IMP] at "
		 "[chr20:100], as ##FPLOIDY=-2 asks: " +
			 mixed,
		 0},
		{"mixed, one ploidy compared",
		 "-2",
		 {"chr20 100 . A C . . . GT:DS:GP 0:0:1,0 0/1:1:0,1,0", "chr20 200 . G T . . . GT:DS:GP 1:1:0,1 1/1:2:0,0,1",
		  "chr20 300 . C G . . . GT:DS:GP 0:0:1,0 0/1:1:0,1,0"},
		 diploid_pl,
		 {"B"},
		 "",
		 3},
		// "." stands for a genotype of any ploidy.
		{"diploid, a missing GT",
		 "2",
		 {"chr20 100 . A C . . . GT:DS:GP 0/0:0:1,0,0 0/1:1:0,1,0",
		  "chr20 200 . G T . . . GT:DS:GP .:1:0,1,0 1/1:2:0,0,1",
		  "chr20 300 . C G . . . GT:DS:GP 0/0:0:1,0,0 0/1:1:0,1,0"},
		 diploid_pl,
		 {},
		 "",
		 6},
		{"haploid",
		 "1",
		 {"chr20 100 . A C . . . GT:DS:GP 0:0:1,0 1:1:0,1", "chr20 200 . G T . . . GT:DS:GP 1:1:0,1 0:0:1,0",
		  "chr20 300 . C G . . . GT:DS:GP 0:0:1,0 1:1:0,1"},
		 haploid_pl,
		 {},
		 "",
		 6},
	};
	for (const tcase& c : cases) {
		SCOPED_TRACE(c.name);
		e2e::scratch_dir dir;
		set_files f = write_set(dir, c.fploidy, {"A", "B"}, c.imputed, c.validation);
		e2e::result r = run(f, samples_option(dir, c.samples));
		std::string out = e2e::strip_ansi(r.out);
		if (c.message.empty()) {
			EXPECT_EQ(r.exit_code, 0) << out;
			EXPECT_TRUE(has(out, "  * #genotypes used in validation = " + std::to_string(c.compared) + " ")) << out;
			EXPECT_TRUE(e2e::file_exists(f.out + ".rsquare.spl.txt.gz"));
			continue;
		}
		std::string message = c.message;
		for (size_t at; (at = message.find("[IMP]")) != std::string::npos;) message.replace(at, 5, "[" + f.imp + "]");
		EXPECT_EQ(r.exit_code, 1);
		EXPECT_TRUE(has(out, "\nERROR: Sample [" + message + "\n")) << out;
		EXPECT_FALSE(e2e::file_exists(f.out + ".rsquare.spl.txt.gz"));
	}
}
