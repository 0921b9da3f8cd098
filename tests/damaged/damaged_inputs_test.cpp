// Damaged inputs and outputs that cannot be written, across the programs:
// every case ends in exit code 1 with an error naming the file, never in a
// run that reports success after reading part of its input.

#include "../checker/concordance_fixture.h"
#include "../ligater/chunk_fixture.h"
#include "e2e.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

namespace {

using e2e::has;

enum class damage {
	none,
	blank_line,
	truncated,
	stale_index,
	undeclared_tag,
	undeclared_info,
	header_only,
	moved_later,
	moved_earlier
};

const char* damage_name(damage d) {
	switch (d) {
	case damage::none: return "none";
	case damage::blank_line: return "blank line";
	case damage::truncated: return "truncated block";
	case damage::stale_index: return "stale index";
	case damage::undeclared_tag: return "undeclared tag";
	case damage::undeclared_info: return "undeclared INFO field";
	case damage::header_only: return "header only";
	case damage::moved_later: return "record moved later";
	case damage::moved_earlier: return "records moved earlier";
	}
	return "";
}

void shell_ok(const std::string& command) {
	e2e::result r = e2e::shell(command);
	ASSERT_EQ(r.exit_code, 0) << command << "\n" << r.err;
}

void bgzip_and_index(const std::string& vcf, const std::string& gz, bool index) {
	shell_ok("bgzip -c '" + vcf + "' > '" + gz + "'" + (index ? " && bcftools index -f '" + gz + "'" : ""));
}

std::string read_bytes(const std::string& path) {
	std::ifstream in(path, std::ios::binary);
	return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Cuts a BGZF file where a block starts, as an interrupted copy leaves it:
// after its first data block when it has several, else just before the
// end-of-file block.
void cut_at_block(const std::string& path) {
	std::string bytes = read_bytes(path);
	std::vector<size_t> starts;
	for (size_t at = 0; at + 18 <= bytes.size();) {
		starts.push_back(at);
		at += (size_t)(unsigned char)bytes[at + 16] + 256 * (size_t)(unsigned char)bytes[at + 17] + 1;
	}
	ASSERT_GE(starts.size(), 2u) << path;
	size_t keep = starts.size() > 2 ? starts[1] : starts.back();
	std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes.substr(0, keep);
}

// Writes VCF text as dir/<name> (bgzipped, CSI-indexed) with the damage d in
// its middle record; returns the path.
std::string write_input(const e2e::scratch_dir& dir, const std::string& name, const std::string& text, damage d) {
	std::vector<std::string> header, records;
	for (const std::string& line : e2e::lines(text)) (line[0] == '#' ? header : records).push_back(line);
	size_t mid = records.size() / 2;
	EXPECT_GE(records.size(), 4u) << name;
	auto join = [&header](const std::vector<std::string>& rows) {
		std::string t;
		for (const auto& l : header) t += l + "\n";
		for (const auto& l : rows) t += l + "\n";
		return t;
	};
	std::vector<std::string> damaged = records;
	if (d == damage::blank_line) damaged.insert(damaged.begin() + mid, "");
	if (d == damage::header_only) damaged.clear();
	if (d == damage::undeclared_tag) {
		// FORMAT "X:GT" with every sample column ".": GT is stored without values.
		std::vector<std::string> f;
		std::string field;
		for (char c : damaged[mid] + "\t")
			if (c == '\t') f.push_back(field), field.clear();
			else field += c;
		f[8] = "X:GT";
		for (size_t s = 9; s < f.size(); s++) f[s] = ".";
		damaged[mid].clear();
		for (size_t k = 0; k < f.size(); k++) damaged[mid] += (k ? "\t" : "") + f[k];
	}
	// htslib reads it with a warning and then refuses to write the record as BCF.
	if (d == damage::undeclared_info) {
		size_t info = 0;
		for (int k = 0; k < 8; k++) info = damaged[mid].find('\t', info) + 1;
		damaged[mid].insert(info - 1, ";UNDECLARED=3");
	}
	std::string vcf = dir.path(name + ".vcf"), gz = dir.path(name);
	if (d == damage::moved_later || d == damage::moved_earlier) {
		// Indexed in order, then rewritten with the record a tenth of the way
		// in moved to six tenths, or the two there moved to a tenth: records
		// of one length and stored BGZF blocks keep the old index pointing at
		// record starts.
		for (const std::string& r : records) EXPECT_EQ(r.size(), records[0].size()) << name;
		const size_t tenth = records.size() / 10;
		auto at = [&damaged](size_t k) { return damaged.begin() + (long)k; };
		if (d == damage::moved_later) std::rotate(at(tenth), at(tenth + 1), at(6 * tenth + 1));
		else std::rotate(at(tenth), at(6 * tenth), at(6 * tenth + 2));
		e2e::write_file(vcf, join(records));
		shell_ok("bgzip -l 0 -c '" + vcf + "' > '" + gz + "' && bcftools index -f '" + gz + "'");
		e2e::write_file(vcf, join(damaged));
		shell_ok("bgzip -l 0 -c '" + vcf + "' > '" + gz + "'");
		return gz;
	}
	if (d == damage::stale_index) {
		// Indexed in order, then rewritten with two records swapped. One BGZF
		// block keeps the old index pointing at record starts.
		EXPECT_LT(text.size(), 60000u) << name;
		e2e::write_file(vcf, join(records));
		bgzip_and_index(vcf, gz, true);
		std::swap(damaged[mid], damaged[mid + 1]);
		e2e::write_file(vcf, join(damaged));
		bgzip_and_index(vcf, gz, false);
		return gz;
	}
	e2e::write_file(vcf, join(damaged));
	bgzip_and_index(vcf, gz, true);
	if (d == damage::truncated) cut_at_block(gz);
	return gz;
}

// A program run on inputs of which one carries the damage.
struct program_run {
	std::string program;
	std::vector<std::string> args;
	std::string damaged_file;
};

struct fixture {
	std::string label;
	std::string success;  // what the program prints at the end of a run that succeeded
	// Builds the inputs in dir, damaging input number `which` with d.
	std::function<program_run(const e2e::scratch_dir& dir, int which, damage d)> make;
};

using conc::AF_HDR;
using conc::DP_HDR;
using conc::DS_HDR;
using conc::GP_HDR;
using conc::GT_HDR;
using conc::PL_HDR;

const int N_SITES = 40;

std::string site(int i) { return "chr20\t" + std::to_string(1000 * i) + "\t.\tA\tC\t.\t.\t"; }

// Sequencing calls: GT, PL and DP for two samples.
std::string calls_vcf() {
	std::vector<std::string> rows;
	for (int i = 1; i <= N_SITES; i++) rows.push_back(site(i) + ".\tGT:PL:DP\t0/1:90,0,90:20\t1/1:90,90,0:20");
	return conc::vcf({GT_HDR, PL_HDR, DP_HDR}, {"S1", "S2"}, rows);
}

// The three concordance inputs: validation, imputed and frequency files.
std::vector<std::string> concordance_texts() {
	std::vector<std::string> val, imp, frq;
	for (int i = 1; i <= N_SITES; i++) {
		val.push_back(site(i) + ".\tGT:DP\t0/1:20\t1/1:20");
		imp.push_back(site(i) + ".\tGT:DS:GP\t0|1:1:0,1,0\t1|1:2:0,0,1");
		frq.push_back(site(i) + "AF=0.2");
	}
	return {conc::vcf({GT_HDR, DP_HDR}, {"S1", "S2"}, val),
			conc::vcf({"##FPLOIDY=2", GT_HDR, DS_HDR, GP_HDR}, {"S1", "S2"}, imp), conc::vcf({AF_HDR}, {}, frq)};
}

program_run concordance_run(const e2e::scratch_dir& dir, int which, damage d, const std::vector<std::string>& extra,
							const std::string& region = "chr20") {
	std::vector<std::string> texts = concordance_texts(), files;
	const char* names[] = {"val.vcf.gz", "imp.vcf.gz", "frq.vcf.gz"};
	for (int k = 0; k < 3; k++) files.push_back(write_input(dir, names[k], texts[k], k == which ? d : damage::none));
	e2e::write_file(dir.path("list.txt"), region + " " + files[2] + " " + files[0] + " " + files[1] + "\n");
	std::vector<std::string> args{"--input", dir.path("list.txt"), "--output", dir.path("out"), "--minPROB", "0.9",
								  "--minDP", "0", "--gt-validation"};
	args.insert(args.end(), extra.begin(), extra.end());
	return {"VESTRIX_concordance", args, which >= 0 ? files[which] : ""};
}

// Two overlapping chunks as the phasing program writes them.
std::vector<chunk_file> chunk_pair() {
	chunk_file a, b;
	a.contig = b.contig = "chr20";
	a.add(1, 25, "0", {"1", "2"}).add(26, 35, "1", {"1", "2"});
	b.add(16, 25, "1", {"1", "1"}).add(26, 50, "0", {"2", "1"});
	return {a, b};
}

// Each builder makes the inputs of one program in dir, input number `which`
// carrying the damage d.
program_run phase_run(const e2e::scratch_dir& dir, int which, damage d) {
	e2e::simulated sim = e2e::simulate(dir, "--reference-samples 20 --target-samples 2 --sites 200 --length 100000");
	EXPECT_EQ(sim.exit_code, 0) << sim.err;
	std::string target = write_input(dir, "target.vcf.gz", e2e::shell("bcftools view " + sim.target).out,
									 which == 0 ? d : damage::none);
	std::string panel = write_input(dir, "panel.vcf.gz", e2e::shell("bcftools view " + sim.reference).out,
									which == 1 ? d : damage::none);
	std::string region = "chr20:1-100000";
	return {"VESTRIX_phase",
			{"--input", target, "--reference", panel, "--map", sim.map, "--input-region", region, "--output-region",
			 region, "--output", dir.path("out.bcf"), "--burnin", "1", "--main", "1"},
			which == 0 ? target : panel};
}

// A target and a panel of 4200 sites, 100 bp apart, each record as long as
// the others: 525 target records for each of 8 threads, and pieces wider than
// the windows of the index.
program_run phase_pieces_run(const e2e::scratch_dir& dir, int which, damage d, int threads) {
	const char* gts[] = {"0|0", "0|1", "1|0", "1|1"};
	std::string panel = "##fileformat=VCFv4.2\n##contig=<ID=chr20,length=600000>\n" + GT_HDR +
						"\n#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tR1\tR2\tR3\n";
	std::string target = "##fileformat=VCFv4.2\n##contig=<ID=chr20,length=600000>\n" + PL_HDR +
						 "\n#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tS1\n";
	for (int i = 0; i < 4200; i++) {
		const std::string site = "chr20\t" + std::to_string(100000 + 100 * i) + "\t.\tA\tC\t.\t.\t.\t";
		panel += site + "GT\t" + gts[i % 4] + "\t" + gts[i * 3 % 4] + "\t" + gts[i / 4 % 4] + "\n";
		target += site + "PL\t0," + std::to_string(10 + i % 90) + ",99\n";
	}
	std::string t = write_input(dir, "target.vcf.gz", target, which == 0 ? d : damage::none);
	std::string p = write_input(dir, "panel.vcf.gz", panel, which == 1 ? d : damage::none);
	std::string region = "chr20:100000-520000";
	return {"VESTRIX_phase",
			{"--input", t, "--reference", p, "--input-region", region, "--output-region", region, "--output",
			 dir.path("out.bcf"), "--burnin", "1", "--main", "1", "--thread", std::to_string(threads)},
			which == 0 ? t : p};
}

program_run chunk_run(const e2e::scratch_dir& dir, int, damage d) {
	std::string in = write_input(dir, "in.vcf.gz", calls_vcf(), d);
	return {"VESTRIX_chunk", {"-I", in, "--region", "chr20", "-O", dir.path("chunks.txt")}, in};
}

program_run snparray_run(const e2e::scratch_dir& dir, int, damage d) {
	std::string in = write_input(dir, "in.vcf.gz", calls_vcf(), d);
	e2e::write_file(dir.path("sites.txt"), "chr20:1000\nchr20:30000\n");
	return {"VESTRIX_snparray",
			{"--input", in, "--sites", dir.path("sites.txt"), "--output", dir.path("out.vcf.gz"), "--region", "chr20",
			 "--minPROB", "0.9", "--minDP", "8", "--minMIS", "1"},
			in};
}

program_run ligate_run(const e2e::scratch_dir& dir, int which, damage d) {
	std::vector<chunk_file> chunks = chunk_pair();
	std::string list;
	std::vector<std::string> files;
	for (int k = 0; k < 2; k++) {
		std::string name = "c" + std::to_string(k) + ".vcf.gz";
		files.push_back(write_input(dir, name, chunks[k].vcf_text(), k == which ? d : damage::none));
		list += files.back() + "\n";
	}
	e2e::write_file(dir.path("list.txt"), list);
	return {"VESTRIX_ligate", {"--input", dir.path("list.txt"), "--output", dir.path("out.bcf")}, files[which]};
}

program_run sample_run(const e2e::scratch_dir& dir, int, damage d) {
	std::string in = write_input(dir, "in.vcf.gz", chunk_pair()[0].vcf_text(), d);
	return {"VESTRIX_sample", {"--input", in, "--solve", "--output", dir.path("out.bcf")}, in};
}

program_run stats_run(const e2e::scratch_dir& dir, int, damage d) {
	std::string in = write_input(dir, "in.vcf.gz", chunk_pair()[0].vcf_text(), d);
	e2e::write_file(dir.path("list.txt"), "chr20 " + in + "\n");
	return {"VESTRIX_stats", {"--input", dir.path("list.txt"), "--output", dir.path("qc")}, in};
}

program_run concordance_bins_run(const e2e::scratch_dir& dir, int which, damage d) {
	return concordance_run(dir, which, d, {"--bins", "0", "0.5"});
}

// The damage opens the second region: the synced reader hands out nothing there.
program_run concordance_two_regions_run(const e2e::scratch_dir& dir, int which, damage d) {
	return concordance_run(dir, which, d, {"--bins", "0", "0.5"}, "chr20:1-5000,chr20:20500-40000");
}

std::vector<fixture> fixtures() {
	const std::string done = "Total running time";
	auto pieces = [](int threads) {
		return [threads](const e2e::scratch_dir& dir, int which, damage d) {
			return phase_pieces_run(dir, which, d, threads);
		};
	};
	return {{"VESTRIX_phase", done, phase_run},
			{"VESTRIX_phase, 1 thread", done, pieces(1)},
			{"VESTRIX_phase, 8 threads", done, pieces(8)},
			{"VESTRIX_chunk", done, chunk_run},
			{"VESTRIX_snparray", "Fraction of SNPs in list found", snparray_run},
			{"VESTRIX_ligate", done, ligate_run},
			{"VESTRIX_sample", done, sample_run},
			{"VESTRIX_stats", done, stats_run},
			{"VESTRIX_concordance", done, concordance_bins_run},
			{"VESTRIX_concordance, two regions", done, concordance_two_regions_run}};
}

struct damaged_case {
	std::string fixture;
	int which;  // damaged input
	damage kind;
	std::string message;  // "{}" stands for the damaged file
};

const std::string PARSE = "Failed to read [{}]: the record after [chr20:";
const std::string NO_EOF = "File [{}] has no BGZF end-of-file marker: it may be truncated";
const std::string ORDER = "Records of [{}] are out of order: position ";
// The pieces fixture's records moved: 142000 from a tenth to after 352000, or
// 352000 and 352100 from six tenths to before 142000.
const std::string MOVED_LATER = ORDER + "142000 comes after position 352000 on [chr20]\n";
const std::string MOVED_EARLIER = ORDER + "142000 comes after position 352100 on [chr20]\n";

TEST(DamagedInputs, StopEveryProgramNamingTheFile) {
	std::vector<damaged_case> cases = {
		{"VESTRIX_phase", 0, damage::blank_line, PARSE},
		{"VESTRIX_phase", 1, damage::blank_line, PARSE},
		{"VESTRIX_phase", 0, damage::truncated, NO_EOF},
		{"VESTRIX_phase", 1, damage::truncated, NO_EOF},
		{"VESTRIX_phase", 0, damage::stale_index, ORDER},
		// With a stale index, a misplaced panel record can lie where the
		// iterator of another piece skips it: caught as one reader does.
		{"VESTRIX_phase, 1 thread", 1, damage::moved_later, MOVED_LATER},
		{"VESTRIX_phase, 1 thread", 1, damage::moved_earlier, MOVED_EARLIER},
		{"VESTRIX_phase, 8 threads", 1, damage::moved_later, MOVED_LATER},
		{"VESTRIX_phase, 8 threads", 1, damage::moved_earlier, MOVED_EARLIER},
		// The target is read whole by one reader before it is cut.
		{"VESTRIX_phase, 8 threads", 0, damage::moved_later, MOVED_LATER},
		{"VESTRIX_phase, 8 threads", 0, damage::moved_earlier, MOVED_EARLIER},
		{"VESTRIX_chunk", 0, damage::blank_line, PARSE},
		{"VESTRIX_chunk", 0, damage::stale_index, ORDER},
		{"VESTRIX_snparray", 0, damage::blank_line, PARSE},
		{"VESTRIX_snparray", 0, damage::truncated, NO_EOF},
		{"VESTRIX_ligate", 1, damage::blank_line, PARSE},
		{"VESTRIX_ligate", 0, damage::truncated, NO_EOF},
		{"VESTRIX_ligate", 1, damage::stale_index, ORDER},
		{"VESTRIX_ligate", 1, damage::header_only, "Chunk file [{}] holds no record"},
		{"VESTRIX_ligate", 1, damage::undeclared_info, "The record at [chr20:33] of [{}] is damaged: it cannot be written"},
		{"VESTRIX_sample", 0, damage::blank_line, PARSE},
		{"VESTRIX_sample", 0, damage::stale_index, ORDER},
		{"VESTRIX_stats", 0, damage::blank_line, PARSE},
		{"VESTRIX_stats", 0, damage::truncated, NO_EOF},
		{"VESTRIX_concordance", 0, damage::blank_line, PARSE},
		{"VESTRIX_concordance", 1, damage::blank_line, PARSE},
		{"VESTRIX_concordance", 1, damage::truncated, NO_EOF},
		{"VESTRIX_concordance", 0, damage::truncated, NO_EOF},
		{"VESTRIX_concordance", 2, damage::blank_line, PARSE},
		{"VESTRIX_concordance", 1, damage::stale_index, ORDER},
		{"VESTRIX_concordance, two regions", 1, damage::blank_line, PARSE},
	};
	std::vector<fixture> programs = fixtures();
	for (const damaged_case& c : cases) {
		SCOPED_TRACE(c.fixture + ", input " + std::to_string(c.which) + ", " + damage_name(c.kind));
		e2e::scratch_dir dir;
		const fixture* f = nullptr;
		for (const fixture& p : programs)
			if (p.label == c.fixture) f = &p;
		ASSERT_TRUE(f);
		program_run run = f->make(dir, c.which, c.kind);
		e2e::result r = e2e::run(run.program, run.args);
		std::string out = e2e::strip_ansi(r.out);
		std::string message = c.message;
		message.replace(message.find("{}"), 2, run.damaged_file);
		EXPECT_EQ(r.exit_code, 1) << out << r.err;
		EXPECT_TRUE(has(out, "\nERROR: " + message)) << message << "\n" << out;
		EXPECT_FALSE(has(out, f->success)) << out;
	}
}

// Undamaged, every fixture runs to its end: the failures above come from the damage.
TEST(DamagedInputs, FixturesRunWhenIntact) {
	for (const fixture& f : fixtures()) {
		SCOPED_TRACE(f.label);
		e2e::scratch_dir dir;
		program_run run = f.make(dir, 0, damage::none);
		e2e::result r = e2e::run(run.program, run.args);
		EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
		EXPECT_TRUE(has(r.out, f.success)) << r.out;
	}
}

// A validation record that cannot be compared (its GT is stored without any
// value) is counted in the overlap and skipped; htslib must not end the run.
TEST(DamagedInputs, UncomparableValidationRecordIsSkipped) {
	e2e::scratch_dir dir;
	program_run run = concordance_run(dir, 0, damage::undeclared_tag, {"--bins", "0", "0.5"});
	e2e::result r = e2e::run(run.program, run.args);
	std::string out = e2e::strip_ansi(r.out);
	ASSERT_EQ(r.exit_code, 0) << out << r.err;
	EXPECT_TRUE(has(out, "#variants in the overlap (biallelic SNPs and indels) = " + std::to_string(N_SITES))) << out;
	EXPECT_TRUE(has(out, "#variants with at least one genotype in the validation data = " +
							 std::to_string(N_SITES - 1) + " "))
		<< out;
}

// Reports written to a full device: the first one that fails is named, in both report modes.
TEST(DamagedInputs, ReportsOnAFullDeviceAreFatal) {
	struct report_case {
		std::vector<std::string> mode;
		std::string report;
	};
	std::vector<report_case> cases = {
		{{"--bins", "0", "0.5"}, "out.error.spl.txt.gz"},
		{{"--bins", "0", "0.5"}, "out.rsquare.spl.txt.gz"},
		{{"--groups", "groups.txt"}, "out.error.grp.txt.gz"},
		{{"--groups", "groups.txt"}, "out.rsquare.grp.txt.gz"},
	};
	for (const report_case& c : cases) {
		SCOPED_TRACE(c.mode[0] + " " + c.report);
		e2e::scratch_dir dir;
		std::vector<std::string> mode = c.mode;
		if (mode[0] == "--groups") {
			e2e::write_file(dir.path("groups.txt"), "chr20 1000 g1 x\nchr20 2000 g2 x\n");
			mode[1] = dir.path("groups.txt");
		}
		program_run run = concordance_run(dir, -1, damage::none, mode);
		shell_ok("ln -s /dev/full '" + dir.path(c.report) + "'");
		e2e::result r = e2e::run(run.program, run.args);
		std::string out = e2e::strip_ansi(r.out);
		EXPECT_EQ(r.exit_code, 1) << out;
		EXPECT_TRUE(has(out, "\nERROR: Impossible to write output file [" + dir.path(c.report) + "]")) << out;
		EXPECT_FALSE(has(out, "Total running time")) << out;
	}
}

// An input without an index whose index cannot be built (a BCF cut short)
// is named as it is, in each program that builds a missing index.
TEST(DamagedInputs, AnIndexThatCannotBeBuiltNamesItsFile) {
	e2e::scratch_dir dir;
	std::vector<chunk_file> chunks = chunk_pair();
	const std::string cut = dir.path("cut.bcf");
	e2e::make_vcf(dir, "cut.bcf", chunks[0].vcf_text(), false);
	const std::string bytes = read_bytes(cut);
	std::ofstream(cut, std::ios::binary | std::ios::trunc) << bytes.substr(0, bytes.size() / 2);
	e2e::write_file(dir.path("list.txt"), cut + "\n");
	const std::vector<program_run> runs = {
		{"VESTRIX_ligate", {"--input", dir.path("list.txt"), "--output", dir.path("out.bcf")}, cut},
		{"VESTRIX_sample", {"--input", cut, "--solve", "--output", dir.path("out.bcf")}, cut},
	};
	for (const program_run& run : runs) {
		SCOPED_TRACE(run.program);
		const e2e::result r = e2e::run(run.program, run.args);
		EXPECT_EQ(r.exit_code, 1);
		EXPECT_TRUE(has(e2e::strip_ansi(r.out), "\nERROR: index: failed to create index for " + cut + "\n")) << r.out;
	}
}

}  // namespace
