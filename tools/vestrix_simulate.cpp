// vestrix_simulate: deterministic test data for the VESTRIX programs.
//
// From one seed it writes, for one chromosome region:
//   <prefix>.reference.bcf  phased panel (FORMAT/GT), indexed
//   <prefix>.target.bcf     held-out samples with FORMAT/PL and DP from simulated reads, indexed
//   <prefix>.truth.bcf      the true phased genotypes of the targets, indexed
//   <prefix>.gmap.txt       genetic map (pos chr cM)
//   <prefix>.samples.txt    target sample names with their ploidy
//
// Haplotypes follow a sequential copying process: haplotype i is a mosaic of
// haplotypes 0..i-1 and carries the mutations assigned to it. T_i, the time at
// which a new lineage typically joins i others, sets both its switch rate
// (2 T_i per Morgan) and its share of the segregating sites (a site's mutation
// lands on haplotype i with probability proportional to T_i). Under a constant
// population T_i = 2N/i (the classic 1/i weights and rho/i switch rate); here
// the population grew exponentially over the last 400 generations from 10,000
// to --ne, as human ones did: recent lineages join late, so large panels still
// share segments of realistic length, and rare variants are in excess.

#include "verbose.h"

#include <htslib/hts.h>
#include <htslib/vcf.h>

#include <boost/program_options.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace bpo = boost::program_options;

namespace {

struct settings {
	int n_ref = 100;
	int n_target = 10;
	int n_haploid = 0;
	int n_sites = 1000;
	int start = 1;
	int length = 1000000;
	double depth = 1.0;
	double error = 0.01;
	double ne = 1000000;
	uint64_t seed = 1;
	int threads = 1;
	std::string chr = "chr20";
	std::string prefix;
};

// Conversions written out so that a seed gives the same data with any standard library.
class generator {
public:
	explicit generator(uint64_t seed) : engine(seed) {}
	double uniform() { return (double)(engine() >> 11) * 0x1p-53; }
	// Uniform integer in [0, n), n >= 1 (rejection keeps it unbiased).
	uint64_t below(uint64_t n) {
		uint64_t limit = UINT64_MAX - UINT64_MAX % n, x;
		do x = engine();
		while (x >= limit);
		return x % n;
	}
	int poisson(double lambda) {
		double l = std::exp(-lambda), p = 1.0;
		int k = 0;
		do {
			++k;
			p *= uniform();
		} while (p > l);
		return k - 1;
	}

private:
	std::mt19937_64 engine;
};

class bit_matrix {
public:
	bit_matrix(size_t rows, size_t cols) : words((cols + 63) / 64), bits(rows * words, 0) {}
	bool get(size_t r, size_t c) const { return (bits[r * words + c / 64] >> (c % 64)) & 1; }
	void set(size_t r, size_t c) { bits[r * words + c / 64] |= (uint64_t)1 << (c % 64); }

private:
	size_t words;
	std::vector<uint64_t> bits;
};

settings parse(int argc, char** argv) {
	settings s;
	int64_t seed = 1;
	bpo::options_description desc("vestrix_simulate options");
	desc.add_options()("help", "Produce help message")(
		"output", bpo::value<std::string>(&s.prefix), "Output prefix (required)")(
		"reference-samples", bpo::value<int>(&s.n_ref)->default_value(s.n_ref), "Diploid reference samples")(
		"target-samples", bpo::value<int>(&s.n_target)->default_value(s.n_target), "Held-out target samples")(
		"haploid-targets", bpo::value<int>(&s.n_haploid)->default_value(0),
		"How many of the target samples (the first ones) are haploid")(
		"sites", bpo::value<int>(&s.n_sites)->default_value(s.n_sites), "Number of variant sites")(
		"start", bpo::value<int>(&s.start)->default_value(s.start), "First position of the region")(
		"length", bpo::value<int>(&s.length)->default_value(s.length), "Region length in bp")(
		"depth", bpo::value<double>(&s.depth)->default_value(s.depth), "Mean read depth of the targets")(
		"error", bpo::value<double>(&s.error)->default_value(s.error), "Base error rate of the reads")(
		"ne", bpo::value<double>(&s.ne)->default_value(s.ne), "Present-day effective population size")(
		"seed", bpo::value<int64_t>(&seed)->default_value(seed), "Seed")(
		"chr", bpo::value<std::string>(&s.chr)->default_value(s.chr), "Chromosome name")(
		"thread", bpo::value<int>(&s.threads)->default_value(1), "Threads for writing and indexing");
	bpo::variables_map vm;
	try {
		bpo::store(bpo::command_line_parser(argc, argv).options(desc).run(), vm);
		bpo::notify(vm);
	} catch (const std::exception& e) {
		std::cerr << "Error parsing command line arguments: " << e.what() << std::endl;
		exit(1);
	}
	if (vm.count("help")) {
		std::cout << desc << std::endl;
		exit(0);
	}
	if (s.prefix.empty()) vrb.error("You must specify an output prefix with --output");
	if (s.n_ref < 1) vrb.error("--reference-samples must be at least 1");
	if (s.n_target < 0) vrb.error("--target-samples must not be negative");
	if (s.n_haploid < 0 || s.n_haploid > s.n_target) vrb.error("--haploid-targets must lie in [0, --target-samples]");
	if (s.n_sites < 1) vrb.error("--sites must be at least 1");
	if (s.start < 1) vrb.error("--start must be at least 1");
	if (s.length < s.n_sites || (int64_t)s.start + s.length > INT32_MAX / 2)
		vrb.error("--length must hold every site and stay within 32-bit positions");
	if (!(s.depth >= 0) || s.depth > 500) vrb.error("--depth must lie in [0, 500]");
	if (!(s.error > 0) || s.error >= 0.5) vrb.error("--error must lie in (0, 0.5)");
	if (!(s.ne >= 1)) vrb.error("--ne must be at least 1");
	if (s.threads < 1) vrb.error("--thread must be at least 1");
	s.seed = (uint64_t)seed;
	return s;
}

// Map points across the region with an exponential spread of local rates and
// a few hotspots, rescaled to an average of 1 cM per Mb.
void make_map(const settings& s, generator& g, std::vector<int>& map_bp, std::vector<double>& map_cM) {
	int n_points = std::max(2, std::min(2000, s.length / 5000 + 2));
	double step = (double)(s.length - 1) / (n_points - 1);
	std::vector<double> rate(n_points - 1);
	double total = 0;
	for (auto& r : rate) {
		r = -std::log(1.0 - g.uniform());
		if (g.uniform() < 0.05) r *= 20.0;
		total += r;
	}
	double target_cM = s.length / 1e6;
	map_bp.assign(n_points, 0);
	map_cM.assign(n_points, 0.0);
	for (int i = 0; i < n_points; ++i) {
		map_bp[i] = s.start + (int)std::lround(i * step);
		if (i > 0) map_cM[i] = map_cM[i - 1] + rate[i - 1] / total * target_cM;
	}
}

double interpolate(const std::vector<int>& bp, const std::vector<double>& cM, int pos) {
	size_t i = std::upper_bound(bp.begin(), bp.end(), pos) - bp.begin();
	if (i == 0) return cM.front();
	if (i == bp.size()) return cM.back();
	return cM[i - 1] + (cM[i] - cM[i - 1]) * (pos - bp[i - 1]) / (double)(bp[i] - bp[i - 1]);
}

std::vector<int> make_positions(const settings& s, generator& g) {
	std::set<int> chosen;
	if (s.n_sites * 2 <= s.length) {
		while ((int)chosen.size() < s.n_sites) chosen.insert(s.start + (int)g.below(s.length));
		return std::vector<int>(chosen.begin(), chosen.end());
	}
	// Dense: pick the positions left out instead.
	while ((int)chosen.size() < s.length - s.n_sites) chosen.insert(s.start + (int)g.below(s.length));
	std::vector<int> out;
	for (int p = s.start; p < s.start + s.length; ++p)
		if (!chosen.count(p)) out.push_back(p);
	return out;
}

// Haplotype i copies a mosaic of 0..i-1 and flips at the sites whose mutation
// was assigned to it.
void copy_haplotypes(bit_matrix& hap, int n_hap, const std::vector<double>& site_cM,
					 const std::vector<int>& mutation_hap, const std::vector<double>& join_time, generator& g) {
	int n_sites = site_cM.size();
	for (int i = 1; i < n_hap; ++i) {
		double rate = 0.02 * join_time[i];  // switches per cM
		int src = g.below(i);
		for (int s = 0; s < n_sites; ++s) {
			if (s > 0) {
				double d = site_cM[s] - site_cM[s - 1];
				if (g.uniform() < -std::expm1(-rate * d)) src = g.below(i);
			}
			bool a = hap.get(src, s) != (mutation_hap[s] == i);
			if (a) hap.set(i, s);
		}
	}
}

// Generations until a new lineage joins i others: the time at which the
// coalescence hazard, integrated back through the growth period of size
// ne * exp(-g t) and then the ancestral size, reaches 1.
std::vector<double> join_times(int n_hap, double ne) {
	const double ancestral = 10000, generations = 400;
	std::vector<double> T(n_hap, 0.0);
	const double g = ne > ancestral ? std::log(ne / ancestral) / generations : 0.0;
	for (int i = 1; i < n_hap; ++i) {
		if (g == 0.0) {
			T[i] = 2.0 * ne / i;
			continue;
		}
		const double hazard_growth = i / (2.0 * ne * g) * (ne / ancestral - 1.0);
		T[i] = hazard_growth >= 1.0 ? std::log1p(2.0 * ne * g / i) / g
									: generations + (1.0 - hazard_growth) * 2.0 * ancestral / i;
	}
	return T;
}

std::vector<int> assign_mutations(const std::vector<double>& join_time, int n_sites, generator& g) {
	const int n_hap = join_time.size();
	std::vector<int> mutation_hap(n_sites, 0);
	if (n_hap < 2) return mutation_hap;
	std::vector<double> cumulative(n_hap - 1);
	double sum = 0;
	for (int i = 1; i < n_hap; ++i) cumulative[i - 1] = (sum += join_time[i]);
	for (int s = 0; s < n_sites; ++s) {
		double u = g.uniform() * sum;
		int k = std::upper_bound(cumulative.begin(), cumulative.end(), u) - cumulative.begin();
		mutation_hap[s] = 1 + std::min(k, n_hap - 2);
	}
	return mutation_hap;
}

struct vcf_out {
	htsFile* fp = nullptr;
	bcf_hdr_t* hdr = nullptr;
	std::string name;
};

vcf_out open_vcf(const std::string& name, const settings& s, const std::vector<std::string>& samples,
				 bool likelihoods) {
	vcf_out o;
	o.name = name;
	o.fp = hts_open(name.c_str(), "wb");
	if (!o.fp) vrb.error("Impossible to create output file [" + name + "]");
	if (s.threads > 1) hts_set_threads(o.fp, s.threads);
	o.hdr = bcf_hdr_init("w");
	std::string contig = "##contig=<ID=" + s.chr + ",length=" + std::to_string(s.start + s.length) + ">";
	bcf_hdr_append(o.hdr, contig.c_str());
	bcf_hdr_append(o.hdr, "##source=vestrix_simulate");
	if (likelihoods) {
		bcf_hdr_append(o.hdr, "##FORMAT=<ID=DP,Number=1,Type=Integer,Description=\"Read depth\">");
		bcf_hdr_append(o.hdr,
					   "##FORMAT=<ID=PL,Number=G,Type=Integer,Description=\"Phred-scaled genotype likelihoods\">");
	} else {
		bcf_hdr_append(o.hdr, "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">");
	}
	for (const auto& n : samples) bcf_hdr_add_sample(o.hdr, n.c_str());
	bcf_hdr_add_sample(o.hdr, nullptr);
	if (bcf_hdr_write(o.fp, o.hdr) < 0) vrb.error("Failed to write header to file [" + name + "]");
	return o;
}

void close_vcf(vcf_out& o, int threads) {
	bcf_hdr_destroy(o.hdr);
	if (hts_close(o.fp) != 0) vrb.error("Failed to close [" + o.name + "]");
	if (bcf_index_build3(o.name.c_str(), nullptr, 14, threads) != 0) vrb.error("Failed to index [" + o.name + "]");
}

// Phred-scaled likelihoods of 0..ploidy ALT copies given ref/alt read counts.
void read_likelihoods(int n_ref_reads, int n_alt_reads, int ploidy, double e, int32_t* pl) {
	double ll[3], best = -1e300;
	for (int k = 0; k <= ploidy; ++k) {
		double f = (double)k / ploidy, p_alt = f * (1 - e) + (1 - f) * e;
		ll[k] = n_alt_reads * std::log10(p_alt) + n_ref_reads * std::log10(1 - p_alt);
		best = std::max(best, ll[k]);
	}
	for (int k = 0; k <= ploidy; ++k) pl[k] = (int32_t)std::lround(-10.0 * (ll[k] - best));
}

}  // namespace

int main(int argc, char** argv) {
	settings s = parse(argc, argv);
	generator g(s.seed);

	std::vector<int> pos = make_positions(s, g);
	std::vector<int> map_bp;
	std::vector<double> map_cM;
	make_map(s, g, map_bp, map_cM);
	std::vector<double> site_cM(pos.size());
	for (size_t i = 0; i < pos.size(); ++i) site_cM[i] = interpolate(map_bp, map_cM, pos[i]);

	int n_samples = s.n_ref + s.n_target, n_hap = 2 * n_samples;
	std::vector<double> join_time = join_times(n_hap, s.ne);
	std::vector<int> mutation_hap = assign_mutations(join_time, pos.size(), g);
	bit_matrix hap(n_hap, pos.size());
	copy_haplotypes(hap, n_hap, site_cM, mutation_hap, join_time, g);

	// Individuals take haplotype pairs in a random order, so targets are spread
	// over the copying order like the panel.
	std::vector<int> order(n_hap);
	for (int i = 0; i < n_hap; ++i) order[i] = i;
	for (int i = n_hap - 1; i > 0; --i) std::swap(order[i], order[g.below(i + 1)]);

	// REF is the derived allele at a tenth of the sites.
	std::vector<char> flip(pos.size());
	std::vector<std::string> alleles(pos.size());
	const char bases[] = "ACGT";
	for (size_t i = 0; i < pos.size(); ++i) {
		flip[i] = g.uniform() < 0.1;
		int r = g.below(4), a = (r + 1 + g.below(3)) % 4;
		alleles[i] = std::string(1, bases[r]) + "," + bases[a];
	}

	std::vector<std::string> ref_names, tgt_names;
	char buf[64];
	for (int i = 0; i < s.n_ref; ++i) snprintf(buf, sizeof buf, "REF%06d", i + 1), ref_names.push_back(buf);
	for (int i = 0; i < s.n_target; ++i) snprintf(buf, sizeof buf, "TGT%06d", i + 1), tgt_names.push_back(buf);
	auto allele = [&](int sample, int k, size_t site) { return hap.get(order[2 * sample + k], site) != (bool)flip[site]; };
	auto target_ploidy = [&](int t) { return t < s.n_haploid ? 1 : 2; };
	int tgt_max_ploidy = s.n_haploid == s.n_target ? 1 : 2;

	vcf_out ref = open_vcf(s.prefix + ".reference.bcf", s, ref_names, false);
	vcf_out truth = open_vcf(s.prefix + ".truth.bcf", s, tgt_names, false);
	vcf_out tgt = open_vcf(s.prefix + ".target.bcf", s, tgt_names, true);
	bcf1_t* rec = bcf_init();
	std::vector<int32_t> gt(2 * std::max(s.n_ref, s.n_target)), pl(3 * std::max(1, s.n_target)),
		dp(std::max(1, s.n_target));
	for (size_t site = 0; site < pos.size(); ++site) {
		auto start_record = [&](const vcf_out& o) {
			bcf_clear(rec);
			rec->rid = bcf_hdr_name2id(o.hdr, s.chr.c_str());
			rec->pos = pos[site] - 1;
			bcf_update_alleles_str(o.hdr, rec, alleles[site].c_str());
		};
		auto write = [&](const vcf_out& o) {
			if (bcf_write(o.fp, o.hdr, rec) < 0) vrb.error("Failed to write a record to [" + o.name + "]");
		};

		start_record(ref);
		for (int i = 0; i < s.n_ref; ++i)
			for (int k = 0; k < 2; ++k) gt[2 * i + k] = bcf_gt_phased(allele(i, k, site));
		bcf_update_genotypes(ref.hdr, rec, gt.data(), 2 * s.n_ref);
		write(ref);

		start_record(truth);
		for (int t = 0; t < s.n_target; ++t) {
			int smp = s.n_ref + t;
			gt[tgt_max_ploidy * t] = bcf_gt_phased(allele(smp, 0, site));
			if (tgt_max_ploidy == 2)
				gt[2 * t + 1] = target_ploidy(t) == 2 ? bcf_gt_phased(allele(smp, 1, site)) : bcf_int32_vector_end;
		}
		bcf_update_genotypes(truth.hdr, rec, gt.data(), tgt_max_ploidy * s.n_target);
		write(truth);

		start_record(tgt);
		int n_pl = tgt_max_ploidy + 1;
		for (int t = 0; t < s.n_target; ++t) {
			int smp = s.n_ref + t, ploidy = target_ploidy(t), depth = g.poisson(s.depth), alt = 0;
			for (int r = 0; r < depth; ++r) {
				bool a = allele(smp, ploidy == 2 ? (int)g.below(2) : 0, site);
				if (g.uniform() < s.error) a = !a;
				alt += a;
			}
			read_likelihoods(depth - alt, alt, ploidy, s.error, &pl[n_pl * t]);
			if (ploidy < n_pl - 1) pl[n_pl * t + 2] = bcf_int32_vector_end;
			dp[t] = depth;
		}
		bcf_update_format_int32(tgt.hdr, rec, "DP", dp.data(), s.n_target);
		bcf_update_format_int32(tgt.hdr, rec, "PL", pl.data(), n_pl * s.n_target);
		write(tgt);
	}
	bcf_destroy(rec);
	close_vcf(ref, s.threads);
	close_vcf(truth, s.threads);
	close_vcf(tgt, s.threads);

	std::ofstream gmap(s.prefix + ".gmap.txt");
	gmap << "pos chr cM\n";
	for (size_t i = 0; i < map_bp.size(); ++i) {
		snprintf(buf, sizeof buf, "%.8f", map_cM[i]);
		gmap << map_bp[i] << " " << s.chr << " " << buf << "\n";
	}
	std::ofstream samples(s.prefix + ".samples.txt");
	for (int t = 0; t < s.n_target; ++t) samples << tgt_names[t] << " " << target_ploidy(t) << "\n";
	if (!gmap || !samples) vrb.error("Impossible to write the map or samples file of [" + s.prefix + "]");

	std::cout << "Simulated " << pos.size() << " sites, " << s.n_ref << " reference and " << s.n_target
			  << " target samples over " << s.chr << ":" << s.start << "-" << s.start + s.length - 1 << " into "
			  << s.prefix << ".{reference,target,truth}.bcf, .gmap.txt, .samples.txt" << std::endl;
	return 0;
}
