/*
 * Fills the program's haplotype, genotype and variant containers by hand, has the genotype writer
 * turn them into VCF or BCF files, and reads those back with bcftools or as plain text. No phasing
 * takes place, so each expected number can be worked out from the posteriors entered. A file is
 * looked at only after the staged outputs have been published, which the shared write helper does.
 */
#include "e2e.h"
#include "genotype_writer.h"
#include "staged_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

namespace {

// Hand-made containers: 4 variants at 199, 200, 300, 301 (output region 200-300)
// and one target sample per entry of ploidies.
struct run_data {
	haplotype_set H;
	genotype_set G;
	variant_map V;

	// The panel allele counts are chosen for their ALT frequencies: 1/4 = 0.25, 4/4 = 1, 0/4 = 0
	// and 2/4 = 0.5, the RAF values expected in the tests.
	explicit run_data(const std::vector<int>& ploidies) {
		const int cref[] = {3, 0, 4, 2}, calt[] = {1, 4, 0, 2}, bp[] = {199, 200, 300, 301};
		const char* ids[] = {"rs1", ".", "rs3", "rs4"};
		for (int v = 0; v < 4; v++) V.push(new variant("chr20", bp[v], ids[v], "A", "C", v, cref[v], calt[v]));
		int haploid = 0, diploid = 0;
		for (size_t i = 0; i < ploidies.size(); i++) {
			// The last argument is the number of haplotypes taken by the samples before this one.
			// For ploidies 1 and 2 it is 0, then 1.
			genotype* g = new genotype(std::string(1, 'A' + i), i, 4, ploidies[i], haploid + 2 * diploid);
			g->allocate();
			G.genotypes.push_back(g);
			(ploidies[i] == 2 ? diploid : haploid)++;
		}
		G.n_samples = ploidies.size();
		G.n_site = 4;
		H.n_target_hap = G.n_target_hap = haploid + 2 * diploid;
		// The ploidy code is 1 for haploid samples only, 2 for diploid only and -2 for a mixture.
		// An empty sample list falls under the first case.
		H.fploidy = diploid == 0 ? 1 : (haploid == 0 ? 2 : -2);
		H.max_ploidy = diploid == 0 ? 1 : 2;
	}
	genotype& sample(int i) { return *G.genotypes[i]; }
	// Stores one sample's posteriors and alleles at variant v. Variants without an entry are
	// written as homozygous reference with probability 1 and HS 0. H1 is touched for diploid
	// samples only.
	void entry(int i, int v, float P0, float P1, int hs, bool h0, bool h1 = false) {
		sample(i).posteriors.emplace_back(v, P0, P1, hs);
		sample(i).H0[v] = h0;
		if (sample(i).ploidy == 2) sample(i).H1[v] = h1;
	}
	// Returns what the writer printed, so a test can check the progress line too. The capture has
	// to be closed before the next call opens another.
	std::string write(const std::string& file, int nmain = 3) {
		testing::internal::CaptureStdout();
		genotype_writer(H, G, V).writeGenotypes(file, 200, 300, nmain, 1);
		publish_outputs();
		return testing::internal::GetCapturedStdout();
	}
};

const char* kQuery = "%POS %ID %INFO/RAF %INFO/AF %INFO/INFO %INFO/BUF[ %GT:%DS:%GP:%HS]\\n";
// Files with a haploid sample carry no info score.
const char* kQueryNoInfo = "%POS %ID %INFO/RAF %INFO/AF %INFO/BUF[ %GT:%DS:%GP:%HS]\\n";

}  // namespace

// At 199 the dosages are 0.5 + 2 * 0.3 = 1.1 and 0.2 + 2 * 0.7 = 1.6, and AF is 2.7 over 4
// haplotypes, 0.675. At 200 the 0.24 is the genotype variance 0.4 - 0.4 * 0.4, and the 0.36 is 4 *
// 0.1 * 0.9.
TEST(GenotypeWriter, DiploidRecordsAndHeader) {
	e2e::scratch_dir dir;
	run_data d({2, 2});
	d.entry(0, 0, 0.2f, 0.5f, 5, false, true);     // het, GP2 from 1 - P1 - P0
	d.entry(0, 1, 0.6f, 0.400001f, 2, false, false);  // P0 + P1 > 1: GP2 = 0
	d.entry(1, 0, 0.1f, 0.2f, 15, true, true);
	d.write(dir.path("out.vcf"));

	// 199: info formula negative -> 0; 200: 1 - 0.24 / 0.36; 300/301: AF 0 -> 1; BUF outside 200-300.
	EXPECT_EQ(e2e::bcftools_query(dir.path("out.vcf"), kQuery),
			  "199 rs1 0.25 0.675 0 1 0/1:1.1:0.2,0.5,0.3:5 1/1:1.6:0.1,0.2,0.7:15\n"
			  "200 . 1 0.1 0.333 0 0/0:0.4:0.6,0.4,0:2 0/0:0:1,0,0:0\n"
			  "300 rs3 0 0 1 0 0/0:0:1,0,0:0 0/0:0:1,0,0:0\n"
			  "301 rs4 0.5 0 1 1 0/0:0:1,0,0:0 0/0:0:1,0,0:0\n");

	std::vector<std::string> text = e2e::lines(e2e::read_file(dir.path("out.vcf")));
	std::vector<std::string> header(text.begin(), text.begin() + 16);
	EXPECT_TRUE(std::regex_match(header[2], std::regex("##fileDate=\\d\\d/\\d\\d/\\d{4} - \\d\\d:\\d\\d:\\d\\d")))
		<< header[2];
	// The date has been matched by its pattern and is blanked, so the remaining header can be
	// compared literally.
	header[2] = "##fileDate=";
	EXPECT_EQ(header, (std::vector<std::string>{
						  "##fileformat=VCFv4.2",
						  "##FILTER=<ID=PASS,Description=\"All filters passed\">",
						  "##fileDate=",
						  "##source=VESTRIX_phase v1.1.1",
						  "##contig=<ID=chr20>",
						  "##INFO=<ID=RAF,Number=A,Type=Float,Description=\"ALT allele frequency in the reference panel\">",
						  "##INFO=<ID=AF,Number=A,Type=Float,Description=\"ALT allele frequency computed from DS/GP field across target samples\">",
						  "##INFO=<ID=INFO,Number=A,Type=Float,Description=\"TALVER info quality score for diploid samples\">",
						  "##INFO=<ID=BUF,Number=A,Type=Integer,Description=\"Is it a variant site falling within buffer regions? (0=no/1=yes)\">",
						  "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Unphased genotypes\">",
						  "##FORMAT=<ID=DS,Number=1,Type=Float,Description=\"Genotype dosage\">",
						  "##FORMAT=<ID=GP,Number=3,Type=Float,Description=\"Genotype posteriors\">",
						  "##FORMAT=<ID=HS,Number=1,Type=Integer,Description=\"Sampled haplotype pairs packed into intergers (max: 15 pairs, see NMAIN header line)\">",
						  "##NMAIN=3",
						  "##FPLOIDY=2",
						  "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tA\tB",
					  }));
	// The header takes 16 lines, so this is the first record. The 34 characters end at "AF=",
	// whose value the query above has checked.
	EXPECT_EQ(text[16].substr(0, 34), "chr20\t199\trs1\tA\tC\t.\t.\tRAF=0.25;AF=");
}

TEST(GenotypeWriter, HaploidSamplesInMixedAndHaploidFiles) {
	e2e::scratch_dir dir;
	run_data mixed({1, 2});
	// A haploid sample has one allele, two GP values and the dosage 0.7. AF divides by haplotypes,
	// not by samples: (0.7 + 1.6) / 3 = 0.766667.
	mixed.entry(0, 0, 0.3f, 0.7f, 1, true);
	mixed.entry(1, 0, 0.1f, 0.2f, 15, true, true);
	mixed.write(dir.path("mixed.bcf"));
	EXPECT_EQ(e2e::bcftools_query(dir.path("mixed.bcf"), kQueryNoInfo, "-t chr20:199"),
			  "199 rs1 0.25 0.766667 1 1:0.7:0.3,0.7:1 1/1:1.6:0.1,0.2,0.7:15\n");
	EXPECT_EQ(e2e::bcftools_query(dir.path("mixed.bcf"), kQueryNoInfo, "-t chr20:200"),
			  "200 . 1 0 0 0:0:1,0:0 0/0:0:1,0,0:0\n");
	std::string header = e2e::shell("bcftools view -h " + dir.path("mixed.bcf")).out;
	// Not only the values but also the declaration of the info score must be gone when a haploid
	// sample is present.
	EXPECT_EQ(header.find("ID=INFO,"), std::string::npos);
	EXPECT_NE(header.find("##FPLOIDY=-2\n"), std::string::npos);

	run_data haploid({1, 1});
	haploid.entry(1, 3, 0.25f, 0.75f, 1, true);
	haploid.write(dir.path("haploid.vcf.gz"));
	EXPECT_EQ(e2e::bcftools_query(dir.path("haploid.vcf.gz"), kQueryNoInfo, "-t chr20:301"),
			  "301 rs4 0.5 0.375 1 0:0:1,0:0 1:0.75:0.25,0.75:1\n");
	EXPECT_NE(e2e::shell("bcftools view -h " + dir.path("haploid.vcf.gz")).out.find("##FPLOIDY=1\n"), std::string::npos);

	// A target file without samples: sites are written, AF is missing rather than NaN.
	run_data none({});
	none.H.fploidy = 1;
	none.write(dir.path("none.bcf"));
	EXPECT_EQ(e2e::bcftools_query(dir.path("none.bcf"), "%POS %INFO/AF\n", "-t chr20:200"), "200 .\n");
}

TEST(GenotypeWriter, ContainerFollowsTheOutputName) {
	e2e::scratch_dir dir;
	run_data d({2});
	// The output names are written as given, relative to the scratch folder.
	struct cwd_guard {
		std::string saved = std::filesystem::current_path();
		explicit cwd_guard(const std::string& to) { std::filesystem::current_path(to); }
		// Runs before the scratch folder's own destructor, since in_dir is declared after dir, so
		// the process has left the folder by then.
		~cwd_guard() { std::filesystem::current_path(saved); }
	} in_dir(dir.dir);
	struct tcase {
		std::string name, magic, bullet;
	};
	// Only names ending in .vcf.gz or .bcf, with something before the suffix, give compressed
	// files; a.gz is written as plain text. The magic is the first two bytes, 1f 8b for gzip data.
	for (const tcase& c : std::vector<tcase>{{"a.vcf.gz", "\x1f\x8b", "VCF writing [Compressed / N=1 / L=4] ("},
											 {"a.bcf", "\x1f\x8b", "BCF writing [Compressed / N=1 / L=4] ("},
											 {"a.vcf", "##", "VCF writing [Uncompressed / N=1 / L=4] ("},
											 {"a.gz", "##", "VCF writing [Uncompressed / N=1 / L=4] ("},
											 // The bare names are too short for either suffix rule.
											 {"vcf.gz", "##", "VCF writing [Uncompressed / N=1 / L=4] ("},
											 {"bcf", "##", "VCF writing [Uncompressed / N=1 / L=4] ("}}) {
		SCOPED_TRACE(c.name);
		std::string out = d.write(c.name, 0);
		EXPECT_NE(out.find("  * " + c.bullet), std::string::npos) << out;
		EXPECT_EQ(e2e::shell("head -c 2 " + dir.path(c.name)).out, c.magic);
		// Column 10 is the single sample. It has no entries, so each of the four variants shows
		// the default values, whatever the container.
		std::string body = e2e::shell("bcftools view -H " + dir.path(c.name) + " | cut -f 10").out;
		EXPECT_EQ(body, "0/0:0:1,0,0:0\n0/0:0:1,0,0:0\n0/0:0:1,0,0:0\n0/0:0:1,0,0:0\n");
	}
	// The loop passed 0 for the number of main iterations, and the header must keep that 0.
	std::string bcf_text = e2e::shell("bcftools view " + dir.path("a.bcf") + " | grep -c '^##NMAIN=0$'").out;
	EXPECT_EQ(bcf_text, "1\n");
	// A BCF, not bgzipped VCF text.
	EXPECT_EQ(e2e::shell("gzip -dc " + dir.path("a.bcf") + " | head -c 3").out, "BCF");
}

TEST(GenotypeWriter, UnwritableOutputIsFatal) {
	run_data d({2});
	// The writer ends the process on failure, so the call runs in a child process whose exit code
	// is checked.
	EXPECT_EXIT(d.write("/nonexistent-dir/out.bcf"), testing::ExitedWithCode(1), "");
}
