#include "e2e.h"

#include <gtest/gtest.h>

#include <map>

namespace {

// Per position, the GT text of every sample.
std::map<int, std::vector<std::string>> genotypes(const std::string& file) {
	return e2e::query_rows(file, "[\\t%GT]");
}

bool is_het(const std::string& gt) { return gt.size() == 3 && gt[0] != gt[2]; }
std::string unphased(std::string gt) {
	if (gt.size() == 3 && gt[0] > gt[2]) std::swap(gt[0], gt[2]);
	if (gt.size() == 3) gt[1] = '/';
	return gt;
}

}  // namespace

TEST(SampleRoundTrip, SolvedPhaseOfSimulatedDataFollowsTheTruth) {
	e2e::scratch_dir dir;
	e2e::simulated sim = e2e::simulate(
		dir, "--reference-samples 100 --target-samples 8 --sites 800 --length 500000 --depth 4 --seed 11");
	ASSERT_EQ(sim.exit_code, 0);
	e2e::result r = e2e::phase(sim, dir.path("phased.bcf"), {"chr20:1-500000"});
	ASSERT_EQ(r.exit_code, 0) << r.out;
	r = e2e::run("VESTRIX_sample", {"--input", dir.path("phased.bcf"), "--solve", "-O", dir.path("solved.bcf")});
	ASSERT_EQ(r.exit_code, 0) << r.out;

	auto phased = genotypes(dir.path("phased.bcf"));
	auto solved = genotypes(dir.path("solved.bcf"));
	auto truth = genotypes(sim.truth);
	ASSERT_EQ(solved.size(), phased.size());

	// Solving only phases: every genotype is the phasing program's best guess.
	for (const auto& row : solved)
		for (size_t i = 0; i < row.second.size(); i++) {
			ASSERT_EQ(row.second[i][1], '|');
			ASSERT_EQ(unphased(row.second[i]), phased[row.first][i]) << "position " << row.first;
		}

	// Switch errors between consecutive sites heterozygous in both the truth and the solution.
	int switches = 0, pairs = 0;
	for (size_t i = 0; i < solved.begin()->second.size(); i++) {
		int previous = -1;
		for (const auto& row : solved) {
			auto t = truth.find(row.first);
			if (t == truth.end() || !is_het(row.second[i]) || !is_het(t->second[i])) continue;
			int same = row.second[i] == t->second[i];
			if (previous >= 0) {
				pairs++;
				switches += same != previous;
			}
			previous = same;
		}
	}
	ASSERT_GT(pairs, 300);
	double rate = (double)switches / pairs;
	std::cout << "switch error rate " << rate << " over " << pairs << " heterozygous pairs\n";
	// Random orientation would give about one half.
	EXPECT_LT(rate, 0.05);
}
