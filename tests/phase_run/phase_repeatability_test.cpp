// One result everywhere: for given inputs, options and --seed the phased file is
// the same byte for byte whatever the thread count and the model kernels.
#include "caller.h"
#include "e2e.h"
#include "hmm_kernels.h"
#include "verbose.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Large enough that a draw taken from another stream, or a last bit rounded
// another way, changes some genotypes; small enough to run in a few seconds.
// Some haploid targets, and a state cap below the panel so that both shuffles draw.
const char* simulation = "--reference-samples 150 --target-samples 12 --haploid-targets 2 --sites 1500 "
                         "--length 500000 --depth 1 --seed 7";

e2e::phase_options run_options(const e2e::simulated& sim, const std::string& threads) {
	return {"chr20:1-500000", "",
	        {"--samples-file", sim.samples, "--thread", threads, "--seed", "42", "--init-states", "120", "--burnin", "2",
	         "--main", "3"}};
}

// The file without its ##fileDate line.
std::string without_date(const std::string& path) {
	std::string kept;
	for (const std::string& line : e2e::lines(e2e::read_file(path)))
		if (line.rfind("##fileDate=", 0) != 0) kept += line + "\n";
	return kept;
}

// What bcftools shows of a VCF/BCF file, without its ##fileDate line.
std::string shown_without_date(const std::string& path) {
	const e2e::result r = e2e::shell("bcftools view --no-version '" + path + "'");
	EXPECT_EQ(r.exit_code, 0) << r.err;
	std::string kept;
	for (const std::string& line : e2e::lines(r.out))
		if (line.rfind("##fileDate=", 0) != 0) kept += line + "\n";
	return kept;
}

}  // namespace

TEST(PhaseRepeatability, SameOutputWhateverTheThreadCount) {
	e2e::scratch_dir dir;
	const e2e::simulated sim = e2e::simulate(dir, simulation);
	ASSERT_EQ(sim.exit_code, 0) << sim.out << sim.err;
	std::string first, first_screen;
	for (const std::string threads : {"1", "2", "5", "16"}) {
		SCOPED_TRACE("--thread " + threads);
		const std::string out = dir.path("t" + threads + ".vcf");
		const e2e::result r = e2e::phase(sim, out, run_options(sim, threads));
		ASSERT_EQ(r.exit_code, 0) << r.out;
		// The per-iteration means are part of what must not move either.
		std::string means;
		for (const std::string& line : e2e::lines(e2e::strip_ansi(r.out)))
			if (line.rfind("  * HMM imputation [#states=", 0) == 0) means += line.substr(0, line.find("] (")) + "\n";
		const std::string text = without_date(out);
		ASSERT_GT(text.size(), 10000u);
		if (first.empty()) {
			first = text;
			first_screen = means;
			continue;
		}
		EXPECT_TRUE(text == first) << "the phased file differs from the one-thread run";
		EXPECT_EQ(means, first_screen);
	}
}

// The work between iterations (haplotype update, PBWT pass, minor-allele
// lists) is shared out only above some thousands of haplotypes: 12,000
// reference haplotypes let up to three threads share it. Depth 2 takes the
// pass over the reference index, depth 17 the pass over all haplotypes.
TEST(PhaseRepeatability, LargePanelSameOutputWhateverTheThreadCount) {
	e2e::scratch_dir dir;
	const e2e::simulated sim = e2e::simulate(dir, "--reference-samples 6000 --target-samples 8 --haploid-targets 2 "
	                                              "--sites 1000 --length 300000 --depth 1 --seed 3");
	ASSERT_EQ(sim.exit_code, 0) << sim.out << sim.err;
	for (const std::string depth : {"2", "17"}) {
		SCOPED_TRACE("--pbwt-depth " + depth);
		std::string first;
		for (const std::string threads : {"1", "2", "3", "8"}) {
			SCOPED_TRACE("--thread " + threads);
			const std::string out = dir.path("large" + depth + "_" + threads + ".vcf");
			const e2e::result r = e2e::phase(
				sim, out,
				{"chr20:1-300000", "",
			     {"--samples-file", sim.samples, "--thread", threads, "--seed", "42", "--pbwt-depth", depth,
			      "--burnin", "2", "--main", "3"}});
			ASSERT_EQ(r.exit_code, 0) << r.out;
			const std::string text = without_date(out);
			ASSERT_GT(text.size(), 10000u);
			if (first.empty()) first = text;
			else EXPECT_TRUE(text == first) << "the phased file differs from the one-thread run";
		}
	}
}

// Every bit the loop leaves behind: the summed posteriors (which round their
// last bits differently long before a draw flips) and the final haplotypes.
std::vector<uint32_t> loop_state(const caller& run) {
	std::vector<uint32_t> bits;
	for (const genotype* g : run.G.genotypes) {
		for (const inferred_genotype& e : g->posteriors) {
			uint32_t p[2];
			std::memcpy(&p[0], &e.P0, 4);
			std::memcpy(&p[1], &e.P1, 4);
			bits.insert(bits.end(), {(uint32_t)e.variant_idx, p[0], p[1], (uint32_t)e.hs});
		}
		for (size_t v = 0; v < g->H0.size(); v++) bits.push_back(g->H0[v] + 2 * (v < g->H1.size() && g->H1[v]));
	}
	return bits;
}

// The whole phasing loop in this process once per kernel table this CPU can
// run, each forced in turn: every table must leave the bits of the portable one.
TEST(PhaseRepeatability, SameOutputWhateverTheKernels) {
	e2e::scratch_dir dir;
	const e2e::simulated sim = e2e::simulate(dir, simulation);
	ASSERT_EQ(sim.exit_code, 0) << sim.out << sim.err;
	std::string first;
	std::vector<uint32_t> first_state;
	for (const hmm_kernels* kernels : hmm_kernels_available()) {
		SCOPED_TRACE(kernels->name);
		const std::string out = dir.path(std::string(kernels->name) + ".vcf");
		std::vector<std::string> args = {"--input", sim.target, "--reference", sim.reference, "--map", sim.map,
		                                 "--input-region", "chr20:1-500000", "--output-region", "chr20:1-500000",
		                                 "--output", out};
		const std::vector<std::string> extra = run_options(sim, "3").extra;
		args.insert(args.end(), extra.begin(), extra.end());
		hmm_kernels_force(kernels);
		vrb.to_screen = false;
		caller run;
		run.phase(args);
		vrb.to_screen = true;
		hmm_kernels_force(nullptr);
		const std::string text = without_date(out);
		ASSERT_GT(text.size(), 10000u);
		if (first.empty()) {
			first = text;
			first_state = loop_state(run);
			continue;
		}
		EXPECT_TRUE(text == first) << "the phased file differs from the one of the portable kernels";
		EXPECT_TRUE(loop_state(run) == first_state) << "posteriors or haplotypes differ from the portable kernels'";
	}
}

// The other programs use --thread for reading and writing only; VESTRIX_sample
// is the one with draws of its own, so it is checked on a phased file.
TEST(PhaseRepeatability, SampleAndSolveWhateverTheThreadCount) {
	e2e::scratch_dir dir;
	const e2e::simulated sim = e2e::simulate(dir, simulation);
	ASSERT_EQ(sim.exit_code, 0) << sim.out << sim.err;
	const std::string phased = dir.path("phased.bcf");
	ASSERT_EQ(e2e::phase(sim, phased, run_options(sim, "2")).exit_code, 0);
	for (const std::string mode : {"--solve", "--sample"}) {
		SCOPED_TRACE(mode);
		std::string first;
		for (const std::string threads : {"1", "4"}) {
			const std::string out = dir.path("s" + threads + mode + ".bcf");
			const e2e::result r =
				e2e::run("VESTRIX_sample", {"--input", phased, mode, "--seed", "5", "--thread", threads, "-O", out});
			ASSERT_EQ(r.exit_code, 0) << r.out;
			const std::string text = shown_without_date(out);
			ASSERT_FALSE(text.empty());
			if (first.empty()) first = text;
			else EXPECT_TRUE(text == first) << "--thread " << threads << " gives another file";
		}
	}
}
