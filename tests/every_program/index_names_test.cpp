// An output or log named where an input's index belongs is refused before
// anything is written, whether that index exists yet or not: written there,
// it would be the index that the next reader of the input loads.
#include "e2e.h"

#include <gtest/gtest.h>

namespace {

const std::string vcf_text = "##fileformat=VCFv4.2\n##contig=<ID=chr1>\n"
							 "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">\n"
							 "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tS1\n"
							 "chr1\t100\t.\tA\tC\t.\t.\t.\tGT\t0/1\n";

}  // namespace

TEST(IndexNames, AnIndexNotBuiltYetIsRefusedAsAnOutputByEveryProgram) {
	e2e::scratch_dir dir;
	// bare.bcf has no index; indexed.bcf has its CSI but no TBI.
	const std::string bare = e2e::make_vcf(dir, "bare.bcf", vcf_text, false);
	const std::string indexed = e2e::make_vcf(dir, "indexed.bcf", vcf_text);
	ASSERT_EQ(e2e::shell("mkdir '" + dir.path("sub") + "'").exit_code, 0);
	e2e::write_file(dir.path("chunks.txt"), bare + "\n");
	e2e::write_file(dir.path("sets.txt"), "chr1 " + indexed + " " + bare + " " + indexed + "\n");
	e2e::write_file(dir.path("stats.txt"), "chr1 " + bare + "\n");
	e2e::write_file(dir.path("sites.txt"), "chr1:100\n");
	const std::string out = dir.path("out.bcf");
	auto refused = [](const std::string& option, const std::string& path, const std::string& input,
					  const std::string& index) {
		return "--" + option + " [" + path + "] is the same file as the index of " + input + " [" + index +
			   "]: refused, the run would overwrite its own input";
	};
	struct tcase {
		std::string program;
		std::vector<std::string> args;
		std::string written;  // the output that must not come to be
		std::string message;
	};
	const std::string phase_regions[] = {"--input-region", "chr1:1-1000", "--output-region", "chr1:1-1000"};
	std::vector<std::string> phase = {"-I", bare, "-R", indexed};
	phase.insert(phase.end(), std::begin(phase_regions), std::end(phase_regions));
	auto with = [](std::vector<std::string> args, const std::vector<std::string>& more) {
		args.insert(args.end(), more.begin(), more.end());
		return args;
	};
	const std::vector<tcase> cases = {
		{"VESTRIX_phase", with(phase, {"-O", bare + ".csi"}), bare + ".csi",
		 refused("output", bare + ".csi", "--input", bare + ".csi")},
		{"VESTRIX_phase", with(phase, {"-O", out, "--log", indexed + ".tbi"}), indexed + ".tbi",
		 refused("log", indexed + ".tbi", "--reference", indexed + ".tbi")},
		{"VESTRIX_chunk", {"-I", indexed, "--region", "chr1", "-O", dir.path("sub/../indexed.bcf.tbi")},
		 indexed + ".tbi", refused("output", dir.path("sub/../indexed.bcf.tbi"), "--input", indexed + ".tbi")},
		{"VESTRIX_snparray", {"--input", bare, "--sites", dir.path("sites.txt"), "--output", bare + ".tbi"},
		 bare + ".tbi", refused("output", bare + ".tbi", "--input", bare + ".tbi")},
		{"VESTRIX_sample", {"--input", bare, "--solve", "-O", bare + ".csi"}, bare + ".csi",
		 refused("output", bare + ".csi", "--input", bare + ".csi")},
		{"VESTRIX_sample", {"--input", bare, "--solve", "-O", out, "--log", bare + ".csi"}, bare + ".csi",
		 refused("log", bare + ".csi", "--input", bare + ".csi")},
		// Files named inside a list are inputs as well.
		{"VESTRIX_ligate", {"--input", dir.path("chunks.txt"), "-O", bare + ".csi"}, bare + ".csi",
		 refused("output", bare + ".csi", "--input list, line 1", bare + ".csi")},
		{"VESTRIX_ligate", {"--input", dir.path("chunks.txt"), "-O", out, "--log", dir.path("./bare.bcf.tbi")},
		 bare + ".tbi", refused("log", dir.path("./bare.bcf.tbi"), "--input list, line 1", bare + ".tbi")},
		{"VESTRIX_concordance",
		 {"--input", dir.path("sets.txt"), "--output", dir.path("acc"), "--log", bare + ".csi"}, bare + ".csi",
		 refused("log", bare + ".csi", "--input list, line 1, validation file", bare + ".csi")},
		{"VESTRIX_stats", {"--input", dir.path("stats.txt"), "--output", dir.path("qc"), "--log", bare + ".tbi"},
		 bare + ".tbi", refused("log", bare + ".tbi", "--input list, line 1", bare + ".tbi")},
	};
	for (const tcase& c : cases) {
		SCOPED_TRACE(c.program + " " + c.message);
		e2e::expect_refusal(c.program, c.args, c.message, {bare, indexed, indexed + ".csi"});
		EXPECT_FALSE(e2e::file_exists(c.written));
		EXPECT_FALSE(e2e::file_exists(out));
	}
	// Afterwards the input still reads by its own index, built where it belongs.
	ASSERT_EQ(e2e::shell("bcftools index '" + bare + "'").exit_code, 0);
	EXPECT_EQ(e2e::shell("bcftools view -H -r chr1:100 '" + bare + "'").out.substr(0, 9), "chr1\t100\t");
}
