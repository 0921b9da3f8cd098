/*
 * Checks what genotype_reader makes of a target and a panel file: the sites kept, the haplotype
 * matrix, the likelihood bytes, ploidies, sample filters and messages on standard output. Each
 * test writes VCF text to a scratch directory, passes the files through read(), and compares the
 * returned reading with values worked out by hand or derived from the same text. Tests on the
 * GenotypeReader fixture start from one small target and panel pair and may replace either. The
 * later tests build larger files, read in several pieces, and demand a result that does not depend
 * on the number of threads.
 */
#include "e2e.h"
#include "genotype_reader.h"
#include "phase_fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

using phase_fixtures::vcf_text;

namespace {

// The results outlive the reader: it is handed H, G and V of this object, and the checks look at
// them after it is gone.
struct reading {
	haplotype_set H;
	genotype_set G;
	variant_map V;
	std::string out;
	size_t pieces = 0;  // the region was read in
};

// All false is the plain run: only sites paired in both files, likelihoods from FORMAT/PL, and
// panel samples kept even when a target has the same name.
struct flags {
	bool ref_only = false, gl = false, ban = false;
};

// An empty path makes read() skip that optional call. The default region covers the fixture's
// positions, 100 to 600.
struct reader_files {
	std::string init_pool, samples_file, region = "chr20:1-1000";
};

// Runs one complete reading. The pool and ploidy files go in before readGenotypes, because the
// declared ploidies decide how many haplotypes and likelihood values each target sample gets.
std::unique_ptr<reading> read(const std::string& target, const std::string& panel, flags f = {},
							  const reader_files& files = {}, int threads = 1) {
	auto r = std::make_unique<reading>();
	genotype_reader reader(r->H, r->G, r->V, files.region, f.ref_only, f.gl, f.ban);
	// GoogleTest allows one capture of standard output at a time, so it is closed below before
	// returning, and a test can call read() repeatedly.
	testing::internal::CaptureStdout();
	if (!files.init_pool.empty()) reader.readInitializingSamples(files.init_pool);
	if (!files.samples_file.empty()) reader.readSamplesFilePloidy(files.samples_file);
	reader.readGenotypes(target, panel, threads);
	r->out = testing::internal::GetCapturedStdout();
	r->pieces = reader.piecesRead();
	return r;
}

// Alleles of every haplotype at one site, as 0/1 characters.
std::string site_alleles(const haplotype_set& H, uint64_t site) {
	// Panel columns come first, then the targets: three diploid panel samples and two diploid
	// targets give 6 + 4 characters.
	std::string s;
	for (uint64_t h = 0; h < H.n_hap; h++) s += H.getAllele(site, h) ? '1' : '0';
	return s;
}

// A sample stores ploidy + 1 values per site, site after site. Site 1 is thus at bytes 3 to 5 for
// a diploid and at bytes 2 and 3 for a haploid.
std::vector<int> site_bytes(const genotype* g, int site) {
	std::vector<int> b;
	for (int k = 0; k <= g->ploidy; k++) b.push_back(g->likelihoods[(size_t)(g->ploidy + 1) * site + k]);
	return b;
}

std::vector<int> positions(const variant_map& V) {
	std::vector<int> bp;
	for (variant* v : V.vec_pos) bp.push_back(v->bp);
	return bp;
}

using e2e::has;

const std::string panel_rows_100_200[] = {
	"chr20 100 rs1 A C . . . GT 0|1 1|1 0|0",
	"chr20 200 . G T . . . GT 0|1 1|. 0|0",
};

class GenotypeReader : public testing::Test {
protected:
	e2e::scratch_dir dir;
	std::string target, panel;

	void SetUp() override {
		// Against the panel below, 100 and 200 pair; 300 has two ALT alleles in both files, 500 in
		// the target alone; 400 is absent here and 600 absent there. t2 has no PL at 100 and only
		// two values at 200.
		target = e2e::make_vcf(dir, "target.bcf",
							   vcf_text({"t1", "t2"}, {
													 "chr20 100 . A C . . . PL 0,10,300 .",
													 "chr20 200 . G T . . . PL 5,0,20 0,10",
													 "chr20 300 . A C,G . . . PL 0,1,2,3,4,5 0,1,2,3,4,5",
													 "chr20 500 . A C,G . . . PL 0,1,2,3,4,5 0,1,2,3,4,5",
													 "chr20 600 . T G . . . PL 1,2,3 1,2,3",
												 }));
		panel = e2e::make_vcf(dir, "panel.vcf.gz",
							  vcf_text({"r1", "r2", "r3"}, {
														  panel_rows_100_200[0],
														  panel_rows_100_200[1],
														  "chr20 300 . A C,G . . . GT 0|1 1|2 0|0",
														  "chr20 400 . C T . . . GT 1|1 0|0 0|1",
														  "chr20 500 . A C . . . GT 0|0 0|0 1|1",
													  }));
	}
};

}  // namespace

// A paired site needs one ALT allele and the same alleles in both files. With ref_only, biallelic
// panel sites stay even where the target has no match. In the scan line the second number counts
// paired sites and the third panel-only ones: 150-450 holds 200, paired, and 400, panel-only,
// hence 1 and 1, 50% each.
TEST_F(GenotypeReader, KeepsBiallelicPanelSitesPairedByAlleles) {
	struct tcase {
		bool ref_only;
		std::string region;
		std::vector<int> bp;
		std::string scan;
		bool warned;
	};
	std::vector<tcase> cases = {
		{false, "chr20:1-1000", {100, 200}, "[Reg=chr20:1-1000 / L=2 (Li= 2 (100%) - Lm= 0 (0%))]", false},
		// 400 is panel-only; the target's A>C,G at 500 does not pair with the panel's A>C.
		{true, "chr20:1-1000", {100, 200, 400, 500}, "[Reg=chr20:1-1000 / L=4 (Li= 2 (50%) - Lm= 2 (50%))]", true},
		{true, "chr20:150-450", {200, 400}, "[Reg=chr20:150-450 / L=2 (Li= 1 (50%) - Lm= 1 (50%))]", true},
	};
	for (const tcase& c : cases) {
		SCOPED_TRACE(c.region + (c.ref_only ? " with reference-only sites" : ""));
		flags f;
		f.ref_only = c.ref_only;
		reader_files files;
		files.region = c.region;
		auto r = read(target, panel, f, files);
		EXPECT_EQ(positions(r->V), c.bp);
		EXPECT_TRUE(has(r->out, "  * #samples = 2 [0 haploids/ 2 diploids]\n")) << r->out;
		EXPECT_TRUE(has(r->out, "  * VCF/BCF scanning " + c.scan + " (")) << r->out;
		EXPECT_TRUE(has(r->out, "  * VCF/BCF scanning [Nm=2 (Nmh=0 - Nmd=2) / Nr=3 (Nrh=0 - Nrd=3)]\n")) << r->out;
		EXPECT_TRUE(has(r->out, "  * VCF/BCF parsing done (")) << r->out;
		// The warning belongs to runs that keep a site without target likelihoods; the first case
		// keeps none and must stay silent.
		EXPECT_EQ(has(r->out, "WARNING: \x1b[0mThere are variants of the reference panel with no genotype likelihood"),
				  c.warned);
		// A site's number indexes the matrix, the likelihoods and the variants alike, so the three
		// must agree. Numbering starts at 0 in each region: 200 is site 1 in the full region but
		// site 0 in 150-450.
		const size_t L = c.bp.size();
		EXPECT_EQ(r->H.n_site, L);
		EXPECT_EQ(r->G.n_site, (int)L);
		for (size_t s = 0; s < L; s++) EXPECT_EQ(r->V.getByIndex((int)s)->idx, (int)s);
	}
}

TEST_F(GenotypeReader, FillsHaplotypesLikelihoodsAndVariants) {
	flags f;
	f.ref_only = true;
	auto r = read(target, panel, f);
	const haplotype_set& H = r->H;
	// Three diploid panel samples give 6 haplotypes, two diploid targets 4. The matrix is padded
	// both ways: 10 columns take 16 bits and 4 sites take 8 rows, so 8 rows of 2 bytes make 16
	// bytes.
	EXPECT_EQ(H.n_ref_hap, 6u);
	EXPECT_EQ(H.n_target_hap, 4u);
	EXPECT_EQ(H.n_hap, 10u);
	EXPECT_EQ(H.row_bits, 16u);
	EXPECT_EQ(H.site_rows, 8u);
	EXPECT_EQ(H.matrix_bytes, 16u);
	EXPECT_EQ(H.fploidy, 2);
	EXPECT_EQ(H.max_ploidy, 2);
	// Samples are numbered panel first, which makes the targets 3 and 4. target_first_hap counts
	// from the first target haplotype instead, hence 0 and 2, not 6 and 8.
	EXPECT_EQ(H.hap_to_sample, (std::vector<int>{0, 0, 1, 1, 2, 2, 3, 3, 4, 4}));
	EXPECT_EQ(H.target_first_hap, (std::vector<int>{0, 2}));
	// Without a pool file, each of the 6 panel haplotypes is in the pool.
	EXPECT_EQ(H.init_pool, std::vector<bool>(6, true));
	// A missing panel allele reads as REF; target columns stay 0.
	EXPECT_EQ(site_alleles(H, 0), "0111000000");
	EXPECT_EQ(site_alleles(H, 1), "0110000000");
	EXPECT_EQ(site_alleles(H, 2), "1100010000");
	EXPECT_EQ(site_alleles(H, 3), "0000110000");
	EXPECT_EQ(H.hap_matrix[0], 0x70);  // first haplotype of a byte in its top bit

	struct site {
		std::string id, ref, alt;
		unsigned cref, calt;
	};
	// The counts cover the 6 panel haplotypes alone. At 200 the panel has 0|1 1|. 0|0: two ALT
	// alleles, with the missing one counted as REF, which gives 4 and 2.
	std::vector<site> sites = {{"rs1", "A", "C", 3, 3}, {".", "G", "T", 4, 2}, {".", "C", "T", 3, 3}, {".", "A", "C", 4, 2}};
	for (size_t s = 0; s < sites.size(); s++) {
		const variant* v = r->V.getByIndex((int)s);
		SCOPED_TRACE(v->bp);
		EXPECT_EQ(v->chr, "chr20");
		EXPECT_EQ(v->id, sites[s].id);
		EXPECT_EQ(v->ref, sites[s].ref);
		EXPECT_EQ(v->alt, sites[s].alt);
		EXPECT_EQ(v->cref, sites[s].cref);
		EXPECT_EQ(v->calt, sites[s].calt);
		// The reader leaves the genetic position at -1; it is set later, from a map or a constant
		// rate.
		EXPECT_EQ(v->cM, -1.0);
	}

	// Fatal on failure, because both elements are dereferenced below.
	ASSERT_EQ(r->G.genotypes.size(), 2u);
	EXPECT_EQ(r->G.n_samples, 2);
	EXPECT_EQ(r->G.n_target_hap, 4);
	const genotype* t1 = r->G.genotypes[0];
	const genotype* t2 = r->G.genotypes[1];
	EXPECT_EQ(t1->name, "t1");
	EXPECT_EQ(t2->index, 1);
	EXPECT_EQ(t2->first_hap, 2);
	EXPECT_EQ(t1->likelihoods.size(), 12u);
	EXPECT_EQ(site_bytes(t1, 0), (std::vector<int>{0, 10, 255}));  // PL 300 clamped
	EXPECT_EQ(site_bytes(t1, 1), (std::vector<int>{5, 0, 20}));
	EXPECT_EQ(site_bytes(t2, 0), (std::vector<int>{0, 0, 0}));  // missing PL
	EXPECT_EQ(site_bytes(t2, 1), (std::vector<int>{0, 0, 0}));  // vector end as third value
	// Sites 2 and 3 are 400 and 500, kept from the panel alone. Equal values for the three
	// genotypes favour none of them, so the targets carry no evidence there.
	for (int s : {2, 3}) {
		EXPECT_EQ(site_bytes(t1, s), (std::vector<int>{0, 0, 0}));
		EXPECT_EQ(site_bytes(t2, s), (std::vector<int>{0, 0, 0}));
	}
}

// At 400 the target has C>G and the panel C>T, so an equal position is not enough to pair them.
// With no target sample both ploidy fields are 1, and the matrix holds the panel's 6 columns and
// nothing after them.
TEST_F(GenotypeReader, TargetWithoutSamplesReadsSitesOnly) {
	std::string empty = e2e::make_vcf(dir, "nosample.bcf",
									  vcf_text({}, {"chr20 100 . A C . . .", "chr20 200 . G T . . .", "chr20 400 . C G . . ."}));
	auto r = read(empty, panel);
	EXPECT_EQ(positions(r->V), (std::vector<int>{100, 200}));
	EXPECT_TRUE(has(r->out, "  * #samples = 0 [0 haploids/ 0 diploids]\n")) << r->out;
	EXPECT_TRUE(has(r->out, "  * VCF/BCF scanning [Nm=0 (Nmh=0 - Nmd=0) / Nr=3 (Nrh=0 - Nrd=3)]\n")) << r->out;
	EXPECT_EQ(r->H.fploidy, 1);
	EXPECT_EQ(r->H.max_ploidy, 1);
	EXPECT_EQ(r->H.n_target_hap, 0u);
	EXPECT_EQ(r->H.n_hap, 6u);
	EXPECT_TRUE(r->G.genotypes.empty());
	EXPECT_EQ(site_alleles(r->H, 1), "011000");
}

// fploidy is 2 when all targets are diploid, 1 when all are haploid and -2 when they are mixed,
// while max_ploidy is the larger ploidy present. A target the file does not list is diploid, as t1
// in the second case.
TEST_F(GenotypeReader, TargetPloidyFromSamplesFile) {
	struct tcase {
		std::string file_text, bullet;
		int fploidy, max_ploidy;
		std::vector<int> ploidy, first_hap, t2_site0, t2_site1;
		bool warned;
		std::string three_values;  // end of the warning on haploid samples with three values
	};
	// The count is one although t2 has three values at 600: that record has no panel site, so it
	// does not count.
	const std::string all_haploid = "1 sample declared haploid in samples file [" + dir.path("ploidy.txt") +
									"] has three values in FORMAT/PL (first: [t1]). A haploid sample's FORMAT/PL "
									"holds two values (genotypes 0 and 1): with every target sample haploid, a "
									"record of three values per sample gives no likelihood to any sample\n";
	// A name that is no target, as in the second case, is passed over without a warning. The last
	// case mixes tab, space and CR line end, and lists t2 twice: the first ploidy, 1, stands and
	// the repeat is reported.
	std::vector<tcase> cases = {
		{"", "#samples = 2 [0 haploids/ 2 diploids]", 2, 2, {2, 2}, {0, 2}, {0, 0, 0}, {0, 0, 0}, false, ""},
		// A haploid sample in a file with three PL values uses the first two, a vector end third included.
		{"t2 1\nnot_a_target 1\n", "#samples = 2 [1 haploid/ 1 diploid]", -2, 2, {2, 1}, {0, 2}, {0, 0}, {0, 10}, false, ""},
		// All haploid: two values expected per sample, so three-value PL gives nothing; only t1 has a third value.
		{"t1 1\nt2 1\n", "#samples = 2 [2 haploids/ 0 diploids]", 1, 1, {1, 1}, {0, 1}, {0, 0}, {0, 0}, false,
		 all_haploid},
		{"t2\t1\r\nt2 2\nt1 2\n", "#samples = 2 [1 haploid/ 1 diploid]", -2, 2, {2, 1}, {0, 2}, {0, 0}, {0, 10}, true, ""},
	};
	for (const tcase& c : cases) {
		SCOPED_TRACE(c.file_text);
		reader_files files;
		// Empty text means no samples file is passed at all, so the first case tests the default
		// and not an empty file.
		if (!c.file_text.empty()) {
			files.samples_file = dir.path("ploidy.txt");
			e2e::write_file(files.samples_file, c.file_text);
		}
		auto r = read(target, panel, {}, files);
		EXPECT_TRUE(has(r->out, "  * " + c.bullet + "\n")) << r->out;
		EXPECT_EQ(r->H.fploidy, c.fploidy);
		EXPECT_EQ(r->H.max_ploidy, c.max_ploidy);
		EXPECT_EQ(r->H.target_ploidy, c.ploidy);
		EXPECT_EQ(r->H.target_first_hap, c.first_hap);
		EXPECT_EQ(r->H.n_target_hap, (uint64_t)(c.ploidy[0] + c.ploidy[1]));
		// The panel's 6 haplotypes come before the targets' ones. The last belongs to t2, sample
		// 4, whatever the ploidies are.
		EXPECT_EQ(r->H.hap_to_sample.size(), 6u + c.ploidy[0] + c.ploidy[1]);
		EXPECT_EQ(r->H.hap_to_sample.back(), 4);
		const genotype* t2 = r->G.genotypes[1];
		EXPECT_EQ(t2->ploidy, c.ploidy[1]);
		EXPECT_EQ(t2->H1.size(), c.ploidy[1] > 1 ? 2u : 0u);
		EXPECT_EQ(site_bytes(t2, 0), c.t2_site0);
		EXPECT_EQ(site_bytes(t2, 1), c.t2_site1);
		EXPECT_EQ(has(r->out, "Repeated sample in the file. Kept first instance"), c.warned);
		if (c.three_values.empty()) EXPECT_FALSE(has(r->out, "three values")) << r->out;
		else EXPECT_TRUE(has(r->out, "WARNING: \x1b[0m" + c.three_values)) << r->out;
	}
}

// Both fields are present with different values, so the bytes show which one was read. GL is a
// log10 likelihood and is multiplied by -10: -30 gives 300, cut to 255; -0.05 gives 0.5, which
// becomes 1; -2 gives 20.
TEST_F(GenotypeReader, LikelihoodsFromPLOrGL) {
	std::string both = e2e::make_vcf(dir, "both.vcf.gz",
									 vcf_text({"t1", "t2"}, {
														   "chr20 100 . A C . . . PL:GL 1,2,3:-0.04,0,-30 4,5,6:-0.25,-0.05,-2",
														   "chr20 200 . G T . . . PL:GL 7,8,9:. 7,8,9:0,-1,.",
													   }));
	struct tcase {
		bool gl;
		std::vector<int> t1_site0, t2_site0, t1_site1, t2_site1;
	};
	// GL 0.04 rounds to phred 0; -0.25 gives 2.5, rounded half away from zero.
	for (const tcase& c : std::vector<tcase>{{false, {1, 2, 3}, {4, 5, 6}, {7, 8, 9}, {7, 8, 9}},
											 {true, {0, 0, 255}, {3, 1, 20}, {0, 0, 0}, {0, 0, 0}}}) {
		SCOPED_TRACE(c.gl ? "GL" : "PL");
		flags f;
		f.gl = c.gl;
		// At 200, t1 has no GL and t2 lacks the third value. One gap is enough to set all three
		// values of the sample to 0, and the PL beside it is not used instead.
		auto r = read(both, panel, f);
		EXPECT_EQ(site_bytes(r->G.genotypes[0], 0), c.t1_site0);
		EXPECT_EQ(site_bytes(r->G.genotypes[1], 0), c.t2_site0);
		EXPECT_EQ(site_bytes(r->G.genotypes[0], 1), c.t1_site1);
		EXPECT_EQ(site_bytes(r->G.genotypes[1], 1), c.t2_site1);
	}
}

// The panel holds r1, t1, r3 and t2, so two of its four samples share a name with a target.
TEST_F(GenotypeReader, BannedRepeatedSampleNames) {
	std::string shared = e2e::make_vcf(dir, "shared.bcf",
									   vcf_text({"r1", "t1", "r3", "t2"}, {"chr20 100 . A C . . . GT 0|1 1|1 0|0 1|0"}));
	for (bool ban : {false, true}) {
		SCOPED_TRACE(ban);
		flags f;
		f.ban = ban;
		auto r = read(target, shared, f);
		EXPECT_EQ(has(r->out, "WARNING: \x1b[0mFound 2 repeated sample IDs between target and reference panel. "
							  "VESTRIX excludes these samples from the reference panel.\n"),
				  ban)
			<< r->out;
		// With the ban r1 and r3 remain, with alleles 01 and 00, and are renumbered 0 and 1, so
		// the targets become samples 2 and 3. The adjacent literals join into one string: panel
		// columns, then target columns.
		if (ban) {
			EXPECT_TRUE(has(r->out, "/ Nr=2 (Nrh=0 - Nrd=2)]")) << r->out;
			EXPECT_EQ(site_alleles(r->H, 0), "0100" "0000");
			EXPECT_EQ(r->H.hap_to_sample, (std::vector<int>{0, 0, 1, 1, 2, 2, 3, 3}));
		} else {
			EXPECT_TRUE(has(r->out, "/ Nr=4 (Nrh=0 - Nrd=4)]")) << r->out;
			EXPECT_EQ(site_alleles(r->H, 0), "01110010" "0000");
		}
	}
}

// The pool has one flag per panel haplotype: naming r2 sets flags 2 and 3. The bullet counts
// distinct names in the list, not matches, so t1 counts as one though the panel has no such
// sample, and r2 given twice counts once. A list whose names match nothing leaves all flags off,
// unlike an empty list.
TEST_F(GenotypeReader, InitialisationPool) {
	struct tcase {
		std::string text;
		bool write;
		std::string bullet;
		std::vector<bool> pool;
	};
	std::vector<tcase> cases = {
		{"r2\n", true, "Subset of 1 samples used for initialization", {0, 0, 1, 1, 0, 0}},
		{"r2\nr3\nr2", true, "Subset of 2 samples used for initialization", {0, 0, 1, 1, 1, 1}},
		{"r2\r\n", true, "Subset of 1 samples used for initialization", {0, 0, 0, 0, 0, 0}},  // the name keeps its CR
		{"t1\n", true, "Subset of 1 samples used for initialization", {0, 0, 0, 0, 0, 0}},
		{"", true, "Subset of 0 samples used for initialization", {1, 1, 1, 1, 1, 1}},  // an empty pool keeps the whole panel
	};
	for (const tcase& c : cases) {
		SCOPED_TRACE(c.text);
		reader_files files;
		files.init_pool = dir.path(c.write ? "pool.txt" : "absent.txt");
		if (c.write) e2e::write_file(files.init_pool, c.text);
		auto r = read(target, panel, {}, files);
		EXPECT_TRUE(has(r->out, "  * " + c.bullet + "\n")) << r->out;
		EXPECT_EQ(r->H.init_pool, c.pool);
	}
}

// The first kept site fixes how many columns each panel sample has, for all sites. hap_to_sample
// therefore shows the ploidies found there: one entry for a haploid, two for a diploid.
TEST_F(GenotypeReader, ReferencePloidyFromFirstKeptSite) {
	struct tcase {
		std::string name;
		std::vector<std::string> rows;
		std::string bullet, site0, site1;
		std::vector<int> hap_to_sample;
	};
	// In mixed.bcf, 0|1 1 1|1 gives columns 01, 1 and 11. At 200, r2's 0|1 adds only its 0, so 1|1
	// 0|1 0|0 becomes 11, 0 and 00.
	std::vector<tcase> cases = {
		// The triploid multiallelic record is never kept, so it sets nothing.
		{"haploid.bcf",
		 {"chr20 50 . A C,G . . . GT 0|1|2 0|0|0 1|1|1", "chr20 100 . A C . . . GT 0 1 1",
		  "chr20 200 . G T . . . GT 1 0 0"},
		 "Nr=3 (Nrh=3 - Nrd=0)", "011" "0000", "100" "0000", {0, 1, 2, 3, 3, 4, 4}},
		// r2 is haploid at the first site and stays so: its second allele later is never read.
		{"mixed.bcf",
		 {"chr20 100 . A C . . . GT 0|1 1 1|1", "chr20 200 . G T . . . GT 1|1 0|1 0|0"},
		 "Nr=3 (Nrh=1 - Nrd=2)", "01111" "0000", "11000" "0000", {0, 0, 1, 2, 2, 3, 3, 4, 4}},
		// Haploid first, diploid later: only the first value of each sample is read.
		{"widening.bcf", {"chr20 100 . A C . . . GT 1 0 1", "chr20 200 . G T . . . GT 1|0 0|1 1|1"},
		 "Nr=3 (Nrh=3 - Nrd=0)", "101" "0000", "101" "0000", {0, 1, 2, 3, 3, 4, 4}},
	};
	for (const tcase& c : cases) {
		SCOPED_TRACE(c.name);
		std::string p = e2e::make_vcf(dir, c.name, vcf_text({"r1", "r2", "r3"}, c.rows));
		auto r = read(target, p);
		EXPECT_TRUE(has(r->out, c.bullet)) << r->out;
		EXPECT_EQ(site_alleles(r->H, 0), c.site0);
		EXPECT_EQ(site_alleles(r->H, 1), c.site1);
		EXPECT_EQ(r->H.hap_to_sample, c.hap_to_sample);
	}
}

TEST(GenotypeReaderPanel, MatrixMatchesThePanelText) {
	// 41 panel samples, 3 of them named like targets: banned, the kept columns
	// are not the panel's; kept, they are, read 16 at a time with a tail. Some
	// panel sites are multiallelic, some lack a target record and some target
	// records lack a panel site, so the pieces read side by side hold fewer
	// sites than their target records and reference-only sites when kept.
	e2e::scratch_dir dir;
	// Samples 5, 18 and 31 get target names. A ban leaves 38 of 41 samples, that is 76 of 82
	// haplotypes.
	const int n_sites = 2500, n_panel = 41;
	std::vector<std::string> names;
	for (int i = 0; i < n_panel; i++) names.push_back(i % 13 == 5 ? "t" + std::to_string(i) : "r" + std::to_string(i));
	std::vector<std::string> target_names = {"t5", "t18", "t31"};
	const char* codes[] = {"0|0", "0|1", "1|0", "1|1", ".|1", "1|.", "0/1", "./."};
	unsigned state = 12345;
	// The fixed seed and unsigned arithmetic, which wraps by definition, give the same genotypes
	// on every run. The low bits of such a generator repeat after a short period, so the upper 16
	// are used.
	auto next = [&state]() { return (state = state * 1103515245u + 12345u) >> 16; };
	// The periods 7 and 5 share no factor, so each combination occurs: site 3 is multiallelic, 4
	// panel-only, 24 both and 0 neither.
	auto multiallelic = [](int s) { return s % 7 == 3; };
	auto panel_only = [](int s) { return s % 5 == 4; };
	std::vector<std::string> panel_rows, target_rows;
	std::vector<std::string> all_bits, kept_bits;  // per site: every column, the columns of unbanned samples
	for (int s = 0; s < n_sites; s++) {
		std::string pos = std::to_string(1000 + 10 * s);
		std::string row = "chr20 " + pos + " . A " + (multiallelic(s) ? "C,G" : "C") + " . . . GT", all, kept;
		for (int i = 0; i < n_panel; i++) {
			std::string gt = codes[next() % 8];
			row += " " + gt;
			// Characters 0 and 2 of a code are its alleles. Anything but 1 is written as 0, which
			// is how the reader takes a missing allele: .|1 gives 01.
			std::string bits = std::string(1, gt[0] == '1' ? '1' : '0') + (gt[2] == '1' ? '1' : '0');
			all += bits;
			if (i % 13 != 5) kept += bits;
		}
		panel_rows.push_back(row);
		all_bits.push_back(all);
		kept_bits.push_back(kept);
		// The largest value is 199, below the clamp at 255, so the bytes can be compared with the
		// numbers as written.
		const std::string pl = std::to_string(s % 200) + "," + std::to_string(s % 7) + "," + std::to_string(s % 50);
		if (!panel_only(s)) target_rows.push_back("chr20 " + pos + " . A C . . . PL " + pl + " 0,1,2 " + pl);
		// These records lie between two panel positions and never pair. 1005 + 10 * s comes before
		// the next site at 1010 + 10 * s, so adding them here keeps the file sorted.
		if (s % 11 == 0) target_rows.push_back("chr20 " + std::to_string(1005 + 10 * s) + " . A C . . . PL 1,2,3 1,2,3 1,2,3");
	}
	std::string panel = e2e::make_vcf(dir, "panel.bcf", vcf_text(names, panel_rows));
	std::string target = e2e::make_vcf(dir, "target.bcf", vcf_text(target_names, target_rows));
	reader_files files;
	files.region = "chr20:1000-" + std::to_string(1000 + 10 * n_sites);

	struct mode {
		bool ban, ref_only;
	};
	// Each run is checked against the text and not against the single-threaded run, so an error
	// common to all thread counts shows as well.
	for (mode m : {mode{true, false}, mode{false, false}, mode{false, true}})
		for (int threads : {1, 3, 8}) {
			SCOPED_TRACE(std::to_string(m.ban) + std::to_string(m.ref_only) + " threads " + std::to_string(threads));
			flags f;
			f.ban = m.ban;
			f.ref_only = m.ref_only;
			auto r = read(target, panel, f, files, threads);
			// Eight threads still read these files in four pieces.
			ASSERT_EQ(r->pieces, (size_t)std::min(threads, 4));
			const uint64_t n_ref_hap = m.ban ? 76 : 82;
			ASSERT_EQ(r->H.n_ref_hap, n_ref_hap);
			// s runs over all panel rows, site over the kept ones. Without reference-only sites,
			// rows 3 and 4 are skipped and row 5 is site 3.
			size_t site = 0;
			for (int s = 0; s < n_sites; s++) {
				if (multiallelic(s) || (panel_only(s) && !m.ref_only)) continue;
				SCOPED_TRACE(s);
				// Fatal, so that a reading with too few sites ends the test before the matrix is
				// read past its last site.
				ASSERT_LT(site, r->V.size());
				const std::string expected = (m.ban ? kept_bits[s] : all_bits[s]) + "000000";
				ASSERT_EQ(site_alleles(r->H, site), expected);
				const variant* v = r->V.getByIndex((int)site);
				ASSERT_EQ(v->bp, 1000 + 10 * s);
				ASSERT_EQ(v->idx, (int)site);
				// The target columns are 0, so the 1s of the whole row are the panel's ALT
				// alleles.
				ASSERT_EQ(v->calt, (unsigned)std::count(expected.begin(), expected.end(), '1'));
				ASSERT_EQ(v->cref + v->calt, n_ref_hap);
				// Targets 0 and 2 were given the same PL; at a panel-only site both have zeros.
				const std::vector<int> pl = panel_only(s) ? std::vector<int>{0, 0, 0}
														  : std::vector<int>{s % 200, s % 7, s % 50};
				ASSERT_EQ(site_bytes(r->G.genotypes[0], (int)site), pl);
				ASSERT_EQ(site_bytes(r->G.genotypes[2], (int)site), pl);
				site++;
			}
			// The loop proves that the expected sites are there; these totals prove that there are
			// no others.
			ASSERT_EQ(r->V.size(), site);
			ASSERT_EQ(r->H.n_site, site);
			ASSERT_EQ(r->G.n_site, (int)site);
			ASSERT_EQ(r->G.genotypes[1]->likelihoods.size(), 3 * site);
		}
}

namespace {

std::vector<int> region_positions(const reading& r) { return positions(r.V); }

// Same sites, haplotypes and likelihoods.
void expect_same_reading(const reading& a, const reading& b) {
	EXPECT_EQ(positions(a.V), positions(b.V));
	// Compared as a truth value, so that a mismatch does not print the whole matrix.
	EXPECT_TRUE(a.H.hap_matrix == b.H.hap_matrix);
	// Fatal because the loop indexes b by the count of a. It leaves only this helper; the calling
	// test goes on.
	ASSERT_EQ(a.G.genotypes.size(), b.G.genotypes.size());
	for (size_t j = 0; j < a.G.genotypes.size(); j++)
		EXPECT_TRUE(a.G.genotypes[j]->likelihoods == b.G.genotypes[j]->likelihoods) << j;
}

// Writes rows as dir/<name> (bgzipped VCF, CSI), indexed in order; with
// moved, rewritten with the first row moved to after row number moved.
// Stored BGZF blocks and rows of one length keep the old index pointing at
// row starts, one row from those it listed.
std::string write_stored(const e2e::scratch_dir& dir, const std::string& name,
						 const std::vector<std::string>& samples, std::vector<std::string> rows, size_t moved) {
	const std::string vcf = dir.path(name + ".vcf"), gz = dir.path(name);
	e2e::write_file(vcf, vcf_text(samples, rows));
	// The index is built here only. The rewrite below replaces the data file and leaves the index
	// as it was, which puts it out of date.
	e2e::result r = e2e::shell("bgzip -l 0 -c '" + vcf + "' > '" + gz + "' && bcftools index -f '" + gz + "'");
	EXPECT_EQ(r.exit_code, 0) << r.err;
	if (moved) {
		// Only the first moved + 1 rows turn: with moved = 2, rows A B C D become B C A D.
		std::rotate(rows.begin(), rows.begin() + 1, rows.begin() + (long)moved + 1);
		e2e::write_file(vcf, vcf_text(samples, rows));
		r = e2e::shell("bgzip -l 0 -c '" + vcf + "' > '" + gz + "'");
		EXPECT_EQ(r.exit_code, 0) << r.err;
	}
	return gz;
}

}  // namespace

TEST(GenotypeReaderPieces, ReadAgainAsOneWhenAPieceMightMissRecords) {
	// A record before the region, moved after the second piece's first one
	// when the index is out of date, shifts the starts the index lists by a
	// record: the second piece, which starts a window of the index, would
	// begin one record late. Records of the region stay in order: one reader
	// reads them all, and so do the pieces, read again as one (after the
	// count of the sites, with reference-only sites kept).
	std::vector<int> bp = {100001};
	// Row 0 is the record before the region, rows 1 to 550 the first run and 551 to 1100 the
	// second. Moving row 0 behind row 600 shifts rows 1 to 600 up one place, so the index entry
	// made for row 551, at 180225, now leads to row 552, at 180325.
	for (int i = 0; i < 550; i++) bp.push_back(110000 + 100 * i);
	for (int i = 0; i < 550; i++) bp.push_back(180225 + 100 * i);  // 180225: the first base of a 16 kb window
	const char* gts[] = {"0|0", "0|1", "1|0", "1|1"};
	std::vector<std::string> panel_rows, target_rows;
	for (size_t s = 0; s < bp.size(); s++) {
		const std::string site = "chr20 " + std::to_string(bp[s]) + " . A C . . . ";
		// Neighbouring rows differ in the genotype of r1, so a shift by one record changes the
		// matrix as well as the positions.
		panel_rows.push_back(site + "GT " + gts[s % 4] + " " + gts[s * 7 % 4]);
		// 10 + s % 90 always has two digits and each position six, which gives the rows of a file
		// one length, as write_stored needs.
		target_rows.push_back(site + "PL 0," + std::to_string(10 + s % 90) + ",99");
	}
	reader_files files;
	files.region = "chr20:110000-300000";
	std::vector<int> expected(bp.begin() + 1, bp.end());
	// -1 leaves both files in step with their indexes, 0 moves the row in the target and 1 in the
	// panel.
	for (int damaged : {-1, 0, 1}) {
		e2e::scratch_dir files_dir;
		const std::string target = write_stored(files_dir, "t.vcf.gz", {"t1"}, target_rows, damaged == 0 ? 600 : 0);
		const std::string panel = write_stored(files_dir, "r.vcf.gz", {"r1", "r2"}, panel_rows, damaged == 1 ? 600 : 0);
		for (bool ref_only : {false, true}) {
			SCOPED_TRACE("damaged file " + std::to_string(damaged) + (ref_only ? ", reference-only sites" : ""));
			flags f;
			f.ref_only = ref_only;
			auto one = read(target, panel, f, files, 1);
			auto two = read(target, panel, f, files, 2);
			EXPECT_EQ(region_positions(*one), expected);
			expect_same_reading(*one, *two);
			// Equal results alone would not show which way was taken; the count tells a run that
			// kept its two pieces from one that was read again as one.
			EXPECT_EQ(two->pieces, damaged < 0 ? 2u : 1u);
		}
	}
}

TEST(GenotypeReaderPieces, IteratorsJumpingOverRecordsOfLongDeletions) {
	// Deletions across windows of the index make the pieces' iterators skip
	// stretches of records between chunks: the stretches are read aside,
	// and the pieces are kept.
	e2e::scratch_dir dir;
	std::vector<std::string> samples;
	for (int i = 0; i < 100; i++) samples.push_back("r" + std::to_string(i));
	std::vector<std::pair<int, std::string>> panel;
	std::vector<std::string> target_rows;
	const char* gts[] = {"0|0", "0|1", "1|0", "1|1"};
	unsigned state = 7;
	for (int i = 0; i < 2200; i++) {
		const int pos = 110000 + 100 * i;
		std::string row = "chr20 " + std::to_string(pos) + " . A C . . . GT";
		for (size_t k = 0; k < samples.size(); k++) {
			// The top two bits give 0 to 3, one for each genotype.
			state = state * 1103515245u + 12345u;
			row += std::string(" ") + gts[state >> 30];
		}
		panel.push_back({pos, row});
		target_rows.push_back("chr20 " + std::to_string(pos) + " . A C . . . PL 0,10,20");
	}
	for (int w = 8; w < 20; w++) {
		// Window w starts at base w * 16384 + 1. For w = 8 the deletion begins at 125073 and its
		// 6400 bases reach 131472, past the window start at 131073. The position is always odd, so
		// it never meets a row at a multiple of 100.
		const int pos = w * 16384 - 5999;
		std::string row = "chr20 " + std::to_string(pos) + " . " + std::string(6400, 'A') + " A . . . GT";
		for (size_t k = 0; k < samples.size(); k++) row += " 0|1";
		panel.push_back({pos, row});
	}
	// The deletions were appended after the other rows, and an indexed file must be in order of
	// position.
	std::sort(panel.begin(), panel.end());
	std::vector<std::string> panel_rows;
	for (auto& p : panel) panel_rows.push_back(p.second);
	const std::string target = e2e::make_vcf(dir, "t.vcf.gz", vcf_text({"t1"}, target_rows));
	const std::string reference = e2e::make_vcf(dir, "r.vcf.gz", vcf_text(samples, panel_rows));
	reader_files files;
	files.region = "chr20:110000-350000";
	flags f;
	// The 12 deletions, w from 8 to 19, have no target record. Only with this flag do they stay
	// and add to the 2200 paired sites.
	f.ref_only = true;
	auto one = read(target, reference, f, files, 1);
	auto four = read(target, reference, f, files, 4);
	EXPECT_EQ(four->pieces, 4u);
	EXPECT_EQ(one->V.size(), 2200u + 12u);
	expect_same_reading(*one, *four);
}
