// Speed of the phasing program's hot loops at realistic sizes: the PBWT pass,
// the state selection, and both models with every kernel table this CPU runs.
// Figures: haplotype-site updates per second for the PBWT, state-site updates
// per second (K x polymorphic sites per pass) for the models.
#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <vector>

#include "conditioning_set.h"
#include "diplotype_hmm.h"
#include "genotype_set.h"
#include "haplotype_hmm.h"
#include "haplotype_set.h"
#include "thread_team.h"
#include "variant_map.h"
#include "verbose.h"

namespace {

// A panel of n_ref_hap haplotypes built as mosaics of a few founders (so the
// PBWT finds real shared runs), a site frequency spectrum skewed to rare
// variants, and n_target diploid samples; cM spacing of about 1 cM/Mb at one
// variant every 100 bp.
struct run_data {
	variant_map V;
	haplotype_set H;
	genotype_set G;
	std::unique_ptr<conditioning_set> C;

	run_data(int n_site, int n_ref_hap, int n_target) {
		std::mt19937 gen(42);
		H.n_site = (uint64_t)n_site;
		H.n_ref_hap = (uint64_t)n_ref_hap;
		H.n_target_hap = 2 * (uint64_t)n_target;
		H.n_hap = H.n_ref_hap + H.n_target_hap;
		for (int i = 0; i < n_target; i++) {
			H.target_first_hap.push_back(2 * i);
			H.target_ploidy.push_back(2);
		}
		for (int h = 0; h < n_ref_hap; h++) H.hap_to_sample.push_back(h / 2);
		for (int h = 0; h < 2 * n_target; h++) H.hap_to_sample.push_back(n_ref_hap / 2 + h / 2);
		H.allocateMatrix();
		H.init_pool.assign(H.n_ref_hap, true);

		const int n_founder = 64;
		std::uniform_real_distribution<double> u(0.0, 1.0);
		std::vector<std::vector<bool>> founders(n_founder, std::vector<bool>(n_site));
		for (int l = 0; l < n_site; l++) {
			const double x = u(gen), p = 0.5 * x * x * x;
			for (int f = 0; f < n_founder; f++) founders[f][l] = u(gen) < p;
		}
		for (int h = 0; h < n_ref_hap; h++) {
			int f = (int)(gen() % n_founder);
			for (int l = 0; l < n_site; l++) {
				if (u(gen) < 0.002) f = (int)(gen() % n_founder);
				H.setAllele((uint64_t)l, (uint64_t)h, founders[f][l] != (u(gen) < 0.001));
			}
		}
		G.n_site = n_site;
		G.n_samples = n_target;
		G.n_target_hap = 2 * n_target;
		for (int i = 0; i < n_target; i++) {
			genotype* g = new genotype("s" + std::to_string(i), i, n_site, 2, 2 * i);
			g->allocate();
			const int a = (int)(gen() % n_ref_hap), b = (int)(gen() % n_ref_hap);
			for (int l = 0; l < n_site; l++) {
				g->H0[l] = H.getAllele((uint64_t)l, (uint64_t)a);
				g->H1[l] = H.getAllele((uint64_t)l, (uint64_t)b);
				const bool het = g->H0[l] != g->H1[l];
				g->likelihoods[3 * l] = het ? 10 : (g->H0[l] ? 30 : 0);
				g->likelihoods[3 * l + 1] = het ? 0 : 10;
				g->likelihoods[3 * l + 2] = het ? 10 : (g->H0[l] ? 0 : 30);
			}
			G.genotypes.push_back(g);
		}
		H.updateHaplotypes(G);
		for (int l = 0; l < n_site; l++) {
			variant* v = new variant("chr1", 100 * (l + 1), ".", "A", "C", l, 0, 0);
			v->cM = 100.0 * (l + 1) / 1e6;
			V.push(v);
		}
		C.reset(new conditioning_set(V, H, (uint32_t)H.n_hap, (uint32_t)n_site, 20000, 1e-4f, 0.9999f));
	}

	// K states spread over the panel, as the initial iteration would draw them.
	void selectStates(int K) {
		C->states.clear();
		for (int k = 0; k < K; k++) C->states.push_back((int)((int64_t)k * (int64_t)H.n_ref_hap / K));
		C->compact(0);
		C->updateTransitions();
	}
};

run_data& shared_run() {
	static run_data data(20000, 4000, 200);
	return data;
}

// One PBWT pass shared by the given number of threads.
void BM_PbwtPass(benchmark::State& state) {
	// A panel of 16,000 samples: smaller ones leave threads little to share.
	static run_data data(20000, 32000, 50);
	data.H.initPositionalBurrowWheelerTransform(2, 8);
	// Second argument 1: the pass over the reference index, 0: the pass over all haplotypes.
	const pbwt_pass_kind kind = state.range(1) ? pbwt_pass_kind::reference_index : pbwt_pass_kind::all_haplotypes;
	// Draws as a phasing run makes them: offset and start order from one seeded generator.
	random_number_generator R(1);
	pbwt_draws draws;
	thread_team team((int)state.range(0));
	// The reference index is built once per run, at the first pass.
	draw_pass(R, data.H.pbwt_modulo, data.H.n_hap, draws);
	data.H.pbwt.pass(data.H.matrixView(), draws, kind, pbwt_schedule::inline_pass, team);
	for (auto _ : state) {
		draw_pass(R, data.H.pbwt_modulo, data.H.n_hap, draws);
		data.H.pbwt.pass(data.H.matrixView(), draws, kind, pbwt_schedule::inline_pass, team);
	}
	state.counters["hap_site_updates/s"] = benchmark::Counter(
		(double)data.H.n_hap * (double)data.H.n_site, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_PbwtPass)->ArgsProduct({{1, 2, 4, 8}, {0, 1}})->Unit(benchmark::kMillisecond)->UseRealTime();

// Target columns written and the minor-allele lists rebuilt, as between two
// iterations, with the given number of threads.
void BM_UpdateHaplotypes(benchmark::State& state) {
	run_data& data = shared_run();
	for (auto _ : state) data.H.updateHaplotypes(data.G, (int)state.range(0));
	state.counters["hap_site_updates/s"] = benchmark::Counter(
		(double)data.H.n_target_hap * (double)data.H.n_site, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_UpdateHaplotypes)->Arg(1)->Arg(16)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ConditioningCompact(benchmark::State& state) {
	run_data& data = shared_run();
	const int K = (int)state.range(0);
	for (auto _ : state) data.selectStates(K);
	state.counters["state_site_updates/s"] =
		benchmark::Counter((double)K * (double)data.H.n_site, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_ConditioningCompact)->Arg(100)->Arg(300)->Arg(1000)->Unit(benchmark::kMillisecond);

void BM_HaplotypeHmm(benchmark::State& state, const hmm_kernels* kernels) {
	run_data& data = shared_run();
	const int K = (int)state.range(0);
	data.selectStates(K);
	haplotype_hmm hmm(*data.C);
	hmm.kernels = kernels;
	std::vector<float> HLK(2 * data.H.n_site), P(2 * data.H.n_site);
	data.G.genotypes[0]->initHaplotypeLikelihoods(HLK);
	for (auto _ : state) {
		hmm.computePosteriors(HLK, P);
		benchmark::DoNotOptimize(P.data());
	}
	state.counters["poly_sites"] = data.C->n_poly;
	state.counters["state_site_updates/s"] =
		benchmark::Counter((double)K * data.C->n_poly, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_DiplotypeHmm(benchmark::State& state, const hmm_kernels* kernels) {
	run_data& data = shared_run();
	const int K = (int)state.range(0);
	data.selectStates(K);
	diplotype_hmm dip(*data.C);
	dip.kernels = kernels;
	genotype& g = *data.G.genotypes[0];
	random_number_generator R(1);
	for (auto _ : state) dip.rephaseHaplotypes(g.H0, g.H1, R);
	state.counters["poly_sites"] = data.C->n_poly;
	state.counters["segments"] = dip.n_segments;
	state.counters["state_site_updates/s"] =
		benchmark::Counter((double)K * data.C->n_poly, benchmark::Counter::kIsIterationInvariantRate);
}

}  // namespace

int main(int argc, char** argv) {
	vrb.to_screen = false;  // the PBWT pass prints a bullet per call
	for (const hmm_kernels* k : hmm_kernels_available()) {
		benchmark::RegisterBenchmark((std::string("BM_HaplotypeHmm/") + k->name).c_str(), BM_HaplotypeHmm, k)
			->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);
		benchmark::RegisterBenchmark((std::string("BM_DiplotypeHmm/") + k->name).c_str(), BM_DiplotypeHmm, k)
			->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);
	}
	benchmark::Initialize(&argc, argv);
	if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
	benchmark::RunSpecifiedBenchmarks();
	benchmark::Shutdown();
	return 0;
}
