#include "e2e.h"

#include <gtest/gtest.h>

#include <map>

// VESTRIX_phase as users misuse it: every mistake ends in an error naming its
// cause (exit 1) or in a warning, and never touches an input.

namespace {

using e2e::has;

// A small simulated region, made once for the tests of this file; runs are
// made from inside its folder with relative names, so that the messages are
// known in full.
struct misuse_files {
	e2e::scratch_dir dir;
	e2e::simulated sim;
	misuse_files() {
		sim = e2e::simulate(dir, "--reference-samples 20 --target-samples 2 --sites 60 --length 60000 --seed 5");
		e2e::write_file(dir.path("pool.txt"), "REF000001\nREF000002\n");
	}
};

const misuse_files& made() {
	static misuse_files files;
	return files;
}

class PhaseMisuse : public testing::Test {
protected:
	void SetUp() override {
		ASSERT_EQ(made().sim.exit_code, 0) << made().sim.out << made().sim.err;
		for (const std::string& name : inputs()) ASSERT_TRUE(e2e::file_exists(path(name))) << name;
	}
	static std::string path(const std::string& name) { return made().dir.path(name); }
	static std::vector<std::string> inputs() {
		return {"sim.target.bcf", "sim.target.bcf.csi", "sim.reference.bcf", "sim.reference.bcf.csi",
				"sim.gmap.txt",   "sim.samples.txt",    "pool.txt"};
	}
	static std::map<std::string, std::string> input_bytes() {
		std::map<std::string, std::string> bytes;
		for (const std::string& name : inputs()) bytes[name] = e2e::read_file(path(name));
		return bytes;
	}
	static e2e::result in_dir(const std::string& command) {
		return e2e::shell("cd '" + made().dir.dir + "' && " + command);
	}
	// Words of the command line after the program.
	static e2e::result run(const std::string& words) {
		return in_dir("'" + e2e::program_path("VESTRIX_phase") + "' " + words);
	}
	static std::string files(const std::string& region = "chr20:1-60000") {
		return "-I sim.target.bcf -R sim.reference.bcf --input-region " + region + " --output-region " + region +
			   " --burnin 1 --main 1 ";
	}
	// The first n positions of the target, as a region from 1.
	static std::string region_of_sites(size_t n) {
		std::vector<std::string> positions = e2e::lines(e2e::bcftools_query(made().sim.target, "%POS\\n"));
		return "chr20:1-" + positions.at(n - 1);
	}
};

}  // namespace

// Files are compared as files: a relative form, a symbolic link and a hard
// link to an input count as the input, and so does its index; two outputs
// that would be one new file, or standard output, are refused too. The refusal
// comes before the log is opened, so a log of its own is not even created.
TEST_F(PhaseMisuse, OutputsNamingAnInputAreRefused) {
	ASSERT_EQ(in_dir("ln -sf sim.target.bcf link.bcf && ln -f sim.reference.bcf hard.bcf").exit_code, 0);
	const std::string all_inputs = "--map sim.gmap.txt --samples-file sim.samples.txt --init-pool pool.txt ";
	struct tcase {
		std::string outputs, message, reason = "the run would overwrite its own input";
	};
	const std::string one_file = "the run would write two outputs into one file",
					  log_there = "the program prints its log on standard output";
	const std::vector<tcase> cases = {
		{"-O sim.target.bcf --log run.log", "--output [sim.target.bcf] is the same file as --input [sim.target.bcf]"},
		{"--output sim.reference.bcf", "--output [sim.reference.bcf] is the same file as --reference [sim.reference.bcf]"},
		{"-O o.bcf --log sim.reference.bcf", "--log [sim.reference.bcf] is the same file as --reference [sim.reference.bcf]"},
		{"-O ./sim.target.bcf", "--output [./sim.target.bcf] is the same file as --input [sim.target.bcf]"},
		{"-O link.bcf", "--output [link.bcf] is the same file as --input [sim.target.bcf]"},
		{"-O hard.bcf", "--output [hard.bcf] is the same file as --reference [sim.reference.bcf]"},
		{"-O sim.gmap.txt", "--output [sim.gmap.txt] is the same file as --map [sim.gmap.txt]"},
		{"-O o.bcf --log sim.samples.txt", "--log [sim.samples.txt] is the same file as --samples-file [sim.samples.txt]"},
		{"-O pool.txt", "--output [pool.txt] is the same file as --init-pool [pool.txt]"},
		{"-O sim.reference.bcf.csi --log run.log",
		 "--output [sim.reference.bcf.csi] is the same file as the index of --reference [sim.reference.bcf.csi]"},
		{"-O o.bcf --log ./o.bcf", "--log [./o.bcf] is the same file as --output [o.bcf]", one_file},
		{"-O - --log run.log", "--output [-] is standard output", log_there},
		{"-O /dev/stdout", "--output [/dev/stdout] is standard output", log_there},
	};
	const std::map<std::string, std::string> before = input_bytes();
	for (const tcase& c : cases) {
		SCOPED_TRACE(c.outputs);
		e2e::result r = run(files() + all_inputs + c.outputs);
		EXPECT_EQ(r.exit_code, 1);
		EXPECT_TRUE(has(e2e::strip_ansi(r.out),
						"\nERROR: " + c.message + ": refused, " + c.reason + "\n"))
			<< r.out;
		EXPECT_FALSE(has(r.out, "[VESTRIX]")) << r.out;
		EXPECT_TRUE(input_bytes() == before);
	}
	EXPECT_FALSE(e2e::file_exists(path("run.log")));
	EXPECT_FALSE(e2e::file_exists(path("o.bcf")));
}

// Mistakes that used to end in a wrong result with exit 0, or in a message
// naming nothing, each end in an error naming the cause.
TEST_F(PhaseMisuse, MistakesEndInAnErrorNamingTheCause) {
	ASSERT_EQ(in_dir("sed 's/chr20/chr21/' sim.gmap.txt > map21.txt && "
					 "bcftools view --no-version sim.reference.bcf | sed 's/^chr20/20/; s/ID=chr20/ID=20/' | "
					 "bcftools view --no-version -Ob -o panel20.bcf && bcftools index -f panel20.bcf")
				  .exit_code,
			  0);
	const std::string seven = region_of_sites(7);
	struct tcase {
		std::string words, message;
	};
	const std::vector<tcase> cases = {
		// Read as empty, it made every sample diploid.
		{files() + "--samples-file absent.txt", "Cannot open samples file [absent.txt]"},
		// Read as empty, it drew the initial states from the whole panel.
		{files() + "--init-pool absent.txt", "Cannot open init-pool file [absent.txt]"},
		// Accepted before, every genetic distance wrong.
		{files() + "--map map21.txt",
		 "Genetic map file [map21.txt] has no point on contig [chr20] of the region: its chromosome column names [chr21]"},
		{files("chr21:1-60000"),
		 "No variants to be imputed in files: contig [chr21] of the region is absent from [sim.target.bcf] (which "
		 "holds chr20) and from [sim.reference.bcf] (which holds chr20)"},
		{"-I sim.target.bcf -R panel20.bcf --input-region chr20:1-60000 --output-region chr20:1-60000",
		 "No variants to be imputed in files: contig [chr20] of the region is absent from [panel20.bcf] (which holds 20)"},
		// Sites enough for some draws of the selection offset only: a failure in a later iteration before.
		{files(seven), "Region [" + seven + "] holds 7 variants, too few to phase: conditioning haplotypes are "
					   "selected every 8 variants (--pbwt-modulo), so 8 variants at least are needed"},
		{files(seven) + "--pbwt-modulo 12", "Region [" + seven + "] holds 7 variants, too few to phase: conditioning "
											"haplotypes are selected every 12 variants (--pbwt-modulo), so 12 "
											"variants at least are needed"},
		// Exit 0 and an empty log before.
		{files() + "--log /dev/full", "Failed to write to log file [/dev/full]: "},
	};
	const std::map<std::string, std::string> before = input_bytes();
	for (const tcase& c : cases) {
		SCOPED_TRACE(c.words);
		e2e::result r = run(c.words + " -O o.bcf");
		EXPECT_EQ(r.exit_code, 1);
		EXPECT_TRUE(has(e2e::strip_ansi(r.out), "\nERROR: " + c.message)) << r.out;
		EXPECT_TRUE(input_bytes() == before);
	}
}

// Forms that are not mistakes, and mistakes that leave a sound run with a warning.
TEST_F(PhaseMisuse, AcceptedFormsAndWarnings) {
	auto calls = [](const std::string& file) { return e2e::bcftools_query(path(file), "%POS[ %GT %HS]\\n"); };

	// Thousands separators are dropped, as htslib does: the same run as without.
	e2e::result plain = run(files("chr20:1000-50000") + "-O plain.bcf");
	ASSERT_EQ(plain.exit_code, 0) << plain.out;
	e2e::result commas = run(files("chr20:1,000-50,000") + "-O commas.bcf");
	ASSERT_EQ(commas.exit_code, 0) << commas.out;
	EXPECT_TRUE(has(commas.out, "  * Input region  [chr20:1000-50000]\n")) << commas.out;
	EXPECT_EQ(calls("commas.bcf"), calls("plain.bcf"));

	// As many sites as the modulo: a selection site in every pass.
	e2e::result eight = run(files(region_of_sites(8)) + "-O eight.bcf");
	EXPECT_EQ(eight.exit_code, 0) << eight.out;

	// "20" in the map names the region's "chr20".
	ASSERT_EQ(in_dir("sed 's/chr20/20/' sim.gmap.txt > map20.txt").exit_code, 0);
	e2e::result map20 = run(files() + "--map map20.txt -O map20.bcf");
	EXPECT_EQ(map20.exit_code, 0) << map20.out;
	EXPECT_TRUE(has(map20.out, "  * GMAP parsing [n=")) << map20.out;

	// Unknown names are ignored; a file naming no target at all is worth a word.
	e2e::write_file(path("others.txt"), "NOBODY 1\nREF000001 1\n");
	e2e::result others = run(files() + "--samples-file others.txt -O others.bcf");
	EXPECT_EQ(others.exit_code, 0) << others.out;
	EXPECT_TRUE(has(e2e::strip_ansi(others.out), "\nWARNING: None of the names in samples file [others.txt] is a "
												 "target sample: every target sample is taken as diploid\n"))
		<< others.out;
	EXPECT_TRUE(has(others.out, "  * #samples = 2 [0 haploids/ 2 diploids]\n")) << others.out;
	e2e::result listed = run(files() + "--samples-file sim.samples.txt -O listed.bcf");
	EXPECT_EQ(listed.exit_code, 0) << listed.out;
	EXPECT_FALSE(has(listed.out, "WARNING")) << listed.out;
}
