// VESTRIX_concordance on samples whose ploidy in the validation file is not
// the one of the imputed file.
#include "concordance_fixture.h"

#include <gtest/gtest.h>

namespace {

using e2e::has;

struct set_files {
	std::string val, imp, list, out;
};

// One set of files over the sites 100, 200 and 300 of chr20.
set_files write_set(const e2e::scratch_dir& dir, const std::string& fploidy, const std::vector<std::string>& samples,
					const std::vector<std::string>& imputed, const std::vector<std::string>& validation) {
	using conc::vcf;
	set_files f;
	f.val = e2e::make_vcf(dir, "val.bcf", vcf({conc::GT_HDR, conc::PL_HDR}, samples, validation));
	f.imp = e2e::make_vcf(dir, "imp.bcf",
						  vcf({"##FPLOIDY=" + fploidy, conc::GT_HDR, conc::DS_HDR, conc::GP_HDR}, samples, imputed));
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

}  // namespace

TEST(ConcordancePloidy, SampleOfAnotherPloidyInTheValidationFileIsNamed) {
	struct tcase {
		std::string name, fploidy;
		std::vector<std::string> imputed, validation, extra;
		std::string sample, in_validation, in_imputed;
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
		 "A",
		 "diploid",
		 "haploid"},
		// B's "." tells no ploidy; its other calls are haploid.
		{"haploid validation GT",
		 "2",
		 {"chr20 100 . A C . . . GT:DS:GP 0|1:1:0,1,0 0|0:0:1,0,0",
		  "chr20 200 . G T . . . GT:DS:GP 1|1:2:0,0,1 0|1:1:0,1,0",
		  "chr20 300 . C G . . . GT:DS:GP 0|0:0:1,0,0 1|1:2:0,0,1"},
		 {"chr20 100 . A C . . . GT 0/1 0", "chr20 200 . G T . . . GT 1/1 .", "chr20 300 . C G . . . GT 0/0 1"},
		 {"--gt-validation"},
		 "B",
		 "haploid",
		 "diploid"},
	};
	for (const tcase& c : cases) {
		SCOPED_TRACE(c.name);
		e2e::scratch_dir dir;
		set_files f = write_set(dir, c.fploidy, {"A", "B"}, c.imputed, c.validation);
		e2e::result r = run(f, c.extra);
		EXPECT_EQ(r.exit_code, 1);
		EXPECT_TRUE(has(e2e::strip_ansi(r.out), "\nERROR: Sample [" + c.sample + "] is " + c.in_validation + " in [" +
													f.val + "] but " + c.in_imputed + " in [" + f.imp +
													"]: genotypes of two ploidies cannot be compared; leave such "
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
