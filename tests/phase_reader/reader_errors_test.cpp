/*
 * Feeds the phasing program small target and panel files with one defect each and checks which
 * message it ends with, then checks the order of the reading steps in good runs. Files are built
 * from VCF text in a scratch folder, and the program runs on them as a child process. The later
 * tests repeat a run with one and with several threads, because the error reported must not depend
 * on how the region is shared out among them.
 */
#include "e2e.h"
#include "phase_fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>

using phase_fixtures::vcf_text;

namespace {

using e2e::has;

}  // namespace

// Each fatal case pairs one faulty file, or one option, with otherwise good input, so the message
// can come from that fault alone.
TEST(PhaseReaderErrors, FatalMessages) {
	e2e::scratch_dir dir;
	// The good target has the same two sites as the good panel, so that cases with a faulty panel
	// get past the target.
	const std::string target = e2e::make_vcf(dir, "t.bcf",
											 vcf_text({"t1", "t2"}, {"chr20 100 . A C . . . PL 0,10,20 0,1,2",
																"chr20 200 . G T . . . PL 0,10,20 0,1,2"}));
	const std::string panel =
		e2e::make_vcf(dir, "r.bcf", vcf_text({"r1", "r2"}, {"chr20 100 . A C . . . GT 0|1 1|1", "chr20 200 . G T . . . GT 0|1 1|1"}));
	// Both panel names occur in the target, in the other order. Banning repeated names therefore
	// leaves 0 of 2 panel samples, which is fatal.
	const std::string same_names =
		e2e::make_vcf(dir, "same.bcf", vcf_text({"t2", "t1"}, {"chr20 100 . A C . . . GT 0|1 1|1"}));
	// The final false leaves out the index, which the reader needs to fetch a region.
	const std::string unindexed = e2e::make_vcf(dir, "noindex.bcf", vcf_text({"t1"}, {"chr20 100 . A C . . . PL 0,1,2"}), false);
	// The fault sits in the second sample, so the message has to name t2 and not just the first
	// sample of the record.
	const std::string negative_pl =
		e2e::make_vcf(dir, "neg.bcf", vcf_text({"t1", "t2"}, {"chr20 200 . G T . . . PL 0,10,20 0,-1,2"}));
	const std::string positive_gl =
		e2e::make_vcf(dir, "gl.bcf", vcf_text({"t1", "t2"}, {"chr20 100 . A C . . . GL -1,0.05,0 0,0,0"}));
	// Far too large for an int once turned into a phred value.
	const std::string huge_gl =
		e2e::make_vcf(dir, "huge.bcf", vcf_text({"t1", "t2"}, {"chr20 100 . A C . . . GL 0,0,0 -1,3e8,0"}));
	// Three alleles per sample at the first site: the panel's ploidy is settled there and may be 1
	// or 2.
	const std::string triploid =
		e2e::make_vcf(dir, "tri.bcf", vcf_text({"r1", "r2"}, {"chr20 100 . A C . . . GT 0|1|1 1|1|0"}));
	// The first site has two alleles per sample and the second has one. Without a check, a reader
	// that relies on the ploidy of the first site would take values that are not there.
	const std::string ploidy_drop = e2e::make_vcf(
		dir, "drop.bcf", vcf_text({"r1", "r2"}, {"chr20 100 . A C . . . GT 0|1 1|1", "chr20 200 . G T . . . GT 0 1"}));
	// GT is absent altogether at the second site, where DP stands alone. It shares its message
	// with the case of too few values.
	const std::string gt_absent = e2e::make_vcf(
		dir, "nogt.bcf", vcf_text({"r1", "r2"}, {"chr20 100 . A C . . . GT 0|1 1|1", "chr20 200 . G T . . . DP 3 4"}));

	struct tcase {
		std::string args, message;
	};
	// The GL of 3e8 would become a phred value of -3000000000, below the smallest int. It must be
	// refused as a positive value, with the sample and site named like the modest 0.05.
	std::vector<tcase> cases = {
		{"-I " + dir.path("absent.bcf") + " -R " + panel, "Failed to open file: " + dir.path("absent.bcf")},
		{"-I " + target + " -R " + unindexed, "Failed to load index of the file: " + unindexed},
		{"-I " + target + " -R " + same_names + " --ban-repeated-sample-names",
		 "Number of samples in the reference panel: 2, exclusive samples (not in the target panel): 0"},
		{"-I " + target + " -R " + panel + " --input-region chr20:300-900 --output-region chr20:300-900",
		 "No variants to be imputed in files"},
		{"-I " + negative_pl + " -R " + panel, "Found negative value in FORMAT/PL for individual [t2] at site [chr20:200_G_T]"},
		{"-I " + positive_gl + " -R " + panel + " --input-GL",
		 "Found positive value in FORMAT/GL for individual [t1] at site [chr20:100_A_C]"},
		{"-I " + huge_gl + " -R " + panel + " --input-GL",
		 "Found positive value in FORMAT/GL for individual [t2] at site [chr20:100_A_C]"},
		{"-I " + target + " -R " + triploid, "Max ploidy of the reference panel cannot be set to neither 1 or 2."},
		{"-I " + target + " -R " + ploidy_drop,
		 "FORMAT/GT of the reference panel is missing or has fewer values per sample than at the first site, at site "
		 "[chr20:200_G_T]"},
		{"-I " + target + " -R " + gt_absent,
		 "FORMAT/GT of the reference panel is missing or has fewer values per sample than at the first site, at site "
		 "[chr20:200_G_T]"},
	};
	for (const tcase& c : cases) {
		SCOPED_TRACE(c.args);
		std::string args = c.args;
		// A case may bring its own region, as the one at 300-900 does to lie beyond both records;
		// the others get a region that covers everything.
		if (!has(args, "--input-region")) args += " --input-region chr20:1-1000 --output-region chr20:1-1000";
		e2e::result r = e2e::shell("'" + e2e::program_path("VESTRIX_phase") + "' " + args + " -O " + dir.path("o.bcf"));
		EXPECT_EQ(r.exit_code, 1);
		EXPECT_TRUE(has(r.out, "\n\x1b[31mERROR: \x1b[0m" + c.message + "\n")) << r.out;
	}
}

// A mistake in the samples file is reported with its line number, counted from 1, and with the
// sample's name where the line has one.
TEST(PhaseReaderErrors, SamplesFileLineNamedInErrors) {
	e2e::scratch_dir dir;
	const std::string target =
		e2e::make_vcf(dir, "t.bcf", vcf_text({"t1", "t2"}, {"chr20 100 . A C . . . PL 0,10,20 0,1,2"}));
	const std::string panel = e2e::make_vcf(dir, "r.bcf", vcf_text({"r1"}, {"chr20 100 . A C . . . GT 0|1"}));
	const std::string file = dir.path("ploidy.txt");
	const std::string columns = "Samples file should contain two columns. ";
	const std::string ploidy = "Unrecognized ploidy. Accepted values: [1,2]. ";
	struct tcase {
		std::string text, message;
	};
	const std::vector<tcase> cases = {
		{"t1 1\nt2 2 x\n", columns + "Sample [t2] at line 2 of samples file [" + file + "] has 3 columns"},
		{"t1 1\nt2\t\n", columns + "Sample [t2] at line 2 of samples file [" + file + "] has 1 column"},
		{"t1 1\n\nt2 2\n", columns + "Line 2 of samples file [" + file + "] is empty"},
		{"t1 3\n", ploidy + "Sample [t1] at line 1 of samples file [" + file + "] has ploidy [3]"},
		{"t1 1\r\nt2 2\r\nt1 M\r\n", ploidy + "Sample [t1] at line 3 of samples file [" + file + "] has ploidy [M]"},
		{"t1 1\nt2 \r\n", ploidy + "Sample [t2] at line 2 of samples file [" + file + "] has ploidy []"},
	};
	for (const tcase& c : cases) {
		SCOPED_TRACE(c.text);
		// The same path is overwritten for each case, so the messages built above stay valid.
		e2e::write_file(file, c.text);
		e2e::result r = e2e::run("VESTRIX_phase", {"-I", target, "-R", panel, "--samples-file", file, "--input-region",
												   "chr20:1-1000", "--output-region", "chr20:1-1000", "-O",
												   dir.path("o.bcf")});
		EXPECT_EQ(r.exit_code, 1);
		// Colour codes are removed first, so the message can be compared as plain text.
		EXPECT_TRUE(has(e2e::strip_ansi(r.out), "\nERROR: " + c.message + "\n")) << r.out;
	}
}

TEST(PhaseReaderErrors, HaploidSamplesWithThreeValuesWarnedOnce) {
	// Haploid h1 and h2 carry three PL values, h3 two (padded by a vector
	// end); enough target records for four threads to read a piece each.
	e2e::scratch_dir dir;
	// The four phased genotypes of two alleles, indexed by two bits of the record number below.
	const char* gts[] = {"0|0", "0|1", "1|0", "1|1"};
	std::vector<std::string> three_rows, two_rows, panel_rows;
	for (int i = 0; i < 3000; i++) {
		const std::string site = "chr20 " + std::to_string(1000 + 10 * i) + " . A C . . . ";
		// Here ref is the pair of values for the haploid samples and alt the triple for the
		// diploid one. At i = 0 they are 0,40 and 40,20,0, so allele 0 and genotype 1/1 are the
		// likeliest; at i = 1 they are 40,0 and 0,20,40, the reverse.
		const std::string alt = i % 3 ? "0,20,40" : "40,20,0", ref = i % 3 ? "40,0" : "0,40";
		// The extra third values differ, 60 for h1 and 9 for h2, and are left out of the second
		// file. Any use of them could therefore shift the results compared at the end.
		three_rows.push_back(site + "PL " + ref + ",60 " + ref + ",9 " + ref + " " + alt);
		two_rows.push_back(site + "PL " + ref + " " + ref + " " + ref + " " + alt);
		// The panel samples take the base-4 digits of i, lowest first. For i = 27 the digits are
		// 3, 2 and 1, giving 1|1, 1|0 and 0|1, so the haplotypes vary from site to site and repeat
		// after 64 records.
		panel_rows.push_back(site + "GT " + gts[i % 4] + " " + gts[i / 4 % 4] + " " + gts[i / 16 % 4]);
	}
	const std::vector<std::string> targets = {"h1", "h2", "h3", "d1"};
	const std::string three = e2e::make_vcf(dir, "three.bcf", vcf_text(targets, three_rows));
	const std::string two = e2e::make_vcf(dir, "two.bcf", vcf_text(targets, two_rows));
	const std::string panel = e2e::make_vcf(dir, "r.bcf", vcf_text({"r1", "r2", "r3"}, panel_rows));
	const std::string samples = dir.path("ploidy.txt");
	// The diploid d1 is not listed: a target sample absent from this file counts as diploid.
	e2e::write_file(samples, "h1 1\nh2 1\nh3 1\n");
	// Both runs share the seed, the thread count and the iteration numbers, so a difference in
	// output can only come from the target file.
	auto phase = [&](const std::string& target, const std::string& out) {
		return e2e::run("VESTRIX_phase", {"-I", target, "-R", panel, "--samples-file", samples, "--input-region",
										  "chr20:1-40000", "--output-region", "chr20:1-40000", "-O", out, "--thread",
										  "4", "--seed", "3", "--burnin", "1", "--main", "1"});
	};
	e2e::result r = phase(three, dir.path("three_out.bcf"));
	ASSERT_EQ(r.exit_code, 0) << r.out;
	const std::string out = e2e::strip_ansi(r.out);
	size_t warnings = 0;
	// Warnings are counted line by line, as a search for the text alone would not notice a repeat
	// from another thread or record.
	for (const std::string& line : e2e::lines(out)) warnings += has(line, "WARNING: ");
	EXPECT_EQ(warnings, 1u) << out;
	EXPECT_TRUE(has(out, "\nWARNING: 2 samples declared haploid in samples file [" + samples +
							 "] have three values in FORMAT/PL (first: [h1]). A haploid sample's FORMAT/PL holds two "
							 "values (genotypes 0 and 1): of three, the first two are read\n"))
		<< out;

	// The third value is not read: the same genotypes as from two values.
	r = phase(two, dir.path("two_out.bcf"));
	ASSERT_EQ(r.exit_code, 0) << r.out;
	EXPECT_FALSE(has(r.out, "WARNING")) << r.out;
	// The doubled backslash hands \n to bcftools as two characters, which it turns into a line end
	// itself.
	const std::string format = "%POS[ %GT:%DS:%GP:%HS]\\n";
	EXPECT_EQ(e2e::bcftools_query(dir.path("three_out.bcf"), format),
			  e2e::bcftools_query(dir.path("two_out.bcf"), format));
}

TEST(PhaseReaderErrors, ReadingStepsBeforePhasing) {
	// Sample files come first, then both passes, then the genetic map.
	e2e::scratch_dir dir;
	// Sample t3 is also in the panel and will be excluded there, which leaves r1 as the single
	// reference sample.
	const std::string target = e2e::make_vcf(
		dir, "t.vcf.gz", vcf_text({"t1", "t2", "t3"}, {"chr20 1000000 . A C . . . PL 0,10,20 0,1,2 0,1,2",
												  "chr20 3500000 . G T . . . PL 0,10,20 0,1,2 0,1,2"}));
	const std::string panel = e2e::make_vcf(
		dir, "r.bcf", vcf_text({"r1", "t3"}, {"chr20 1000000 . A C . . . GT 0|1 1|1", "chr20 3500000 . G T . . . GT 0|1 1|1"}));
	// The name nobody matches no target sample and is passed over: the summary expected below
	// counts 1 haploid and 2 diploids.
	e2e::write_file(dir.path("ploidy.txt"), "t1 1\nnobody 1\n");
	e2e::write_file(dir.path("pool.txt"), "r1\n");
	std::string base = "'" + e2e::program_path("VESTRIX_phase") + "' -I " + target + " -R " + panel +
					   " --input-region chr20:1-4000000 --output-region chr20:1-4000000 -O " + dir.path("o.bcf") +
					   " --samples-file " + dir.path("ploidy.txt") + " --init-pool " + dir.path("pool.txt") +
					   " --ban-repeated-sample-names --thread 2";
	e2e::result r = e2e::shell(base);
	std::string out = r.out;
	// Strings that end in an open bracket stop before a running time, which changes from run to
	// run. The span counts both ends: 3500000 - 1000000 + 1 = 2500001 bp, or 2.50 cM at 1 cM per
	// Mb.
	std::vector<std::string> steps = {
		"\nInitialization:\n",
		"\nParsing specified genomic regions\n",
		"  * Subset of 1 samples used for initialization\n",
		"WARNING: \x1b[0mFound 1 repeated sample IDs between target and reference panel. VESTRIX excludes these samples "
		"from the reference panel.\n",
		"  * #samples = 3 [1 haploid/ 2 diploids]\n",
		"  * VCF/BCF scanning [Reg=chr20:1-4000000 / L=2 (Li= 2 (100%) - Lm= 0 (0%))] (",
		"  * VCF/BCF scanning [Nm=3 (Nmh=1 - Nmd=2) / Nr=1 (Nrh=0 - Nrd=1)]\n",
		"  * VCF/BCF parsing done (",
		"  * cM constant [1cM=1Mb] (",
		"  * Region spans 2500001 bp and 2.50 cM\n",
	};
	size_t at = 0;
	for (const std::string& step : steps) {
		size_t found = out.find(step, at);
		EXPECT_NE(found, std::string::npos) << "missing or out of order: " << step << "\n" << out;
		// The search resumes at the start of the match, not its end, because neighbouring steps
		// may share a newline. After a missing step the position stays put, so one gap does not
		// fail the steps behind it.
		if (found != std::string::npos) at = found;
	}

	// The site at 1000000 is in the map itself (s=1), while 3500000 lies past its last entry and
	// is counted as interpolated (i=1). The map's rate is 1 cM per Mb, so the span stays 2.50 cM.
	e2e::write_file(dir.path("map.txt"), "pos chr cM\n1000000 chr20 1.0\n2000000 chr20 2.0\n");
	r = e2e::shell(base + " --map " + dir.path("map.txt"));
	EXPECT_TRUE(has(r.out, "  * GMAP parsing [n=2] (")) << r.out;
	EXPECT_TRUE(has(r.out, "  * cM interpolation [s=1 / i=1] (")) << r.out;
	EXPECT_TRUE(has(r.out, "  * Region spans 2500001 bp and 2.50 cM\n")) << r.out;
}

TEST(PhaseReaderErrors, ThreadsReportTheFirstErrorInFileOrder) {
	// Read by four threads, the region is cut at every 750 target records: the
	// panel record without GT near the end of the first piece is met long
	// after the negative PL at the start of the last one, yet reported first,
	// as one thread reads it.
	e2e::scratch_dir dir;
	std::vector<std::string> target_rows, panel_rows;
	// Pieces start at records 0, 750, 1500 and 2250. Record 700, at position 8000, is near the end
	// of the first piece, and record 2255 is the sixth of the last.
	for (int s = 0; s < 3000; s++) {
		const std::string site = "chr20 " + std::to_string(1000 + 10 * s) + " . A C . . . ";
		target_rows.push_back(site + (s == 2255 ? "PL 0,10,20 0,-1,2" : "PL 0,10,20 0,1,2"));
		panel_rows.push_back(site + (s == 700 ? "DP 3 4" : "GT 0|1 1|1"));
	}
	const std::string target = e2e::make_vcf(dir, "t.bcf", vcf_text({"t1", "t2"}, target_rows));
	const std::string panel = e2e::make_vcf(dir, "r.bcf", vcf_text({"r1", "r2"}, panel_rows));
	// One thread gives the reference behaviour, and four must print the same error.
	for (int threads : {1, 4}) {
		SCOPED_TRACE(threads);
		e2e::result r = e2e::shell("'" + e2e::program_path("VESTRIX_phase") + "' -I " + target + " -R " + panel +
								   " --input-region chr20:1-40000 --output-region chr20:1-40000 -O " +
								   dir.path("o.bcf") + " --thread " + std::to_string(threads));
		EXPECT_EQ(r.exit_code, 1);
		EXPECT_TRUE(has(r.out, "\n\x1b[31mERROR: \x1b[0mFORMAT/GT of the reference panel is missing or has fewer values "
							   "per sample than at the first site, at site [chr20:8000_A_C]\n"))
			<< r.out;
	}
}

TEST(PhaseReaderErrors, MisplacedPanelRecordBeforeAnErrorOfALaterPiece) {
	// The panel is indexed in order, then rewritten with the record at 142000
	// moved after 352000 (records of one length in stored BGZF blocks keep the
	// index pointing at record starts); the target has a negative PL at
	// 500000. One reader meets the misplaced record first; so must eight
	// threads, whose last piece meets the PL first.
	e2e::scratch_dir dir;
	const char* gts[] = {"0|0", "0|1", "1|0", "1|1"};
	std::vector<std::string> target_rows, panel_rows;
	// Positions run from 100000 to 519900, six digits throughout, which gives the panel records
	// their equal length.
	for (int i = 0; i < 4200; i++) {
		const std::string site = "chr20 " + std::to_string(100000 + 100 * i) + " . A C . . . ";
		target_rows.push_back(site + (i == 4000 ? "PL 0,-1,99" : "PL 0,10,99"));
		panel_rows.push_back(site + "GT " + gts[i % 4] + " " + gts[i / 4 % 4]);
	}
	const std::string target = e2e::make_vcf(dir, "t.bcf", vcf_text({"t1"}, target_rows));
	const std::string panel = dir.path("r.vcf.gz"), text = dir.path("r.vcf");
	e2e::write_file(text, vcf_text({"r1", "r2"}, panel_rows));
	// Level 0 stores the text uncompressed, so the block layout depends on the text's length and
	// not on its content. The index is built here, while the records are still in order.
	ASSERT_EQ(e2e::shell("bgzip -l 0 -c " + text + " > " + panel + " && bcftools index -f " + panel).exit_code, 0);
	// Moves record 420 (position 142000) behind record 2520 (position 352000) and shifts those
	// between up by one place.
	std::rotate(panel_rows.begin() + 420, panel_rows.begin() + 421, panel_rows.begin() + 2521);
	e2e::write_file(text, vcf_text({"r1", "r2"}, panel_rows));
	// The index is deliberately not rebuilt: it must go on describing the ordered file.
	ASSERT_EQ(e2e::shell("bgzip -l 0 -c " + text + " > " + panel).exit_code, 0);
	for (int threads : {1, 8}) {
		SCOPED_TRACE(threads);
		e2e::result r = e2e::run("VESTRIX_phase", {"-I", target, "-R", panel, "--input-region", "chr20:100000-520000",
												   "--output-region", "chr20:100000-520000", "-O", dir.path("o.bcf"),
												   "--thread", std::to_string(threads)});
		EXPECT_EQ(r.exit_code, 1);
		EXPECT_TRUE(has(e2e::strip_ansi(r.out), "\nERROR: Records of [" + panel +
													 "] are out of order: position 142000 comes after position "
													 "352000 on [chr20]\n"))
			<< r.out;
	}
}

TEST(PhaseReaderErrors, DamagedBlockReadByHtslibThreadsAsByOne) {
	// A target too sparse for pieces: htslib's threads decompress the panel
	// ahead, and a thread of theirs that meets a damaged block drops what it
	// decompressed. The panel is cut inside a block in its middle, its
	// end-of-file marker kept: the run ends as with one thread.
	e2e::scratch_dir dir;
	std::vector<std::string> target_rows, panel_rows;
	for (int i = 0; i < 4200; i++) {
		const std::string site = "chr20 " + std::to_string(100000 + 100 * i) + " . A C . . . ";
		// One target record for every eight panel records, 525 in all.
		if (i % 8 == 0) target_rows.push_back(site + "PL 0,10,99");
		panel_rows.push_back(site + "GT 0|1 " + (i % 3 ? "1|1" : "0|0"));
	}
	const std::string target = e2e::make_vcf(dir, "t.bcf", vcf_text({"t1"}, target_rows));
	// Both containers are tried, since each is compressed in BGZF blocks but parsed in its own
	// way.
	for (const std::string& name : {std::string("r.bcf"), std::string("r.vcf.gz")}) {
		SCOPED_TRACE(name);
		const std::string panel = e2e::make_vcf(dir, name, vcf_text({"r1", "r2"}, panel_rows));
		std::string bytes = e2e::shell("cat " + panel).out;
		std::vector<size_t> starts;  // of the BGZF blocks
		for (size_t at = 0; at + 18 <= bytes.size();) {
			starts.push_back(at);
			// Bytes 16 and 17 of a BGZF block hold its total size minus one, low byte first: 27
			// and 0 mean a block of 28 bytes. The casts keep bytes above 127 from turning
			// negative.
			at += (unsigned char)bytes[at + 16] + 256 * (size_t)(unsigned char)bytes[at + 17] + 1;
		}
		// With four blocks the middle one is number 2 counted from 0, which is neither the first
		// block nor the end marker.
		ASSERT_GE(starts.size(), 4u);
		// Keeps 100 bytes of the middle block and appends the last 28 bytes of the file, its
		// end-of-file marker, so the file still looks complete at its end.
		e2e::write_file(panel, bytes.substr(0, starts[starts.size() / 2] + 100) + bytes.substr(bytes.size() - 28));
		std::string errors[2];
		const std::string region = "chr20:100000-520000";
		for (int threads : {1, 8}) {
			e2e::result r = e2e::run("VESTRIX_phase", {"-I", target, "-R", panel, "--input-region", region,
													   "--output-region", region, "-O", dir.path("o.bcf"), "--thread",
													   std::to_string(threads)});
			EXPECT_EQ(r.exit_code, 1) << r.out;
			const std::string out = e2e::strip_ansi(r.out);
			const size_t at = out.find("\nERROR: ");
			// Stops the test here, because substr would throw on a position that was not found.
			ASSERT_NE(at, std::string::npos) << out;
			errors[threads > 1] = out.substr(at, out.find('\n', at + 1) - at);
		}
		// The wording is left open; what counts is that both thread counts give the same error
		// line.
		EXPECT_EQ(errors[0], errors[1]);
	}
}
