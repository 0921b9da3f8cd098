#include "e2e.h"

#include <gtest/gtest.h>

#include <map>

namespace {

// Switches of one sampled haplotype against the truth, at consecutive sites
// heterozygous in both: those across the junction and those elsewhere.
struct switch_counts {
	int junction_pairs = 0, junction_switches = 0, inner_pairs = 0, inner_switches = 0;
};

}  // namespace

TEST(LigateRoundTrip, PhasedChunksJoinInOneOrientation) {
	e2e::scratch_dir dir;
	e2e::simulated sim = e2e::simulate(dir, "--reference-samples 100 --target-samples 12 --haploid-targets 2 "
											 "--sites 1000 --length 500000 --depth 4 --seed 11");
	ASSERT_EQ(sim.exit_code, 0);
	const int junction = 250000, nmain = 5;
	std::vector<std::vector<std::string>> chunks = {{"chr20:1-300000", "chr20:1-250000"},
													{"chr20:200001-500000", "chr20:250001-500000"}};
	std::string list;
	for (size_t c = 0; c < chunks.size(); c++) {
		std::string out = dir.path("c" + std::to_string(c) + ".bcf");
		e2e::result r = e2e::phase(
			sim, out, {chunks[c][0], chunks[c][1], {"--samples-file", sim.samples, "--main", std::to_string(nmain)}});
		ASSERT_EQ(r.exit_code, 0) << r.out;
		list += out + "\n";
	}
	e2e::write_file(dir.path("list.txt"), list);
	std::string ligated = dir.path("ligated.bcf");
	e2e::result r = e2e::run("VESTRIX_ligate", {"--input", dir.path("list.txt"), "--output", ligated});
	ASSERT_EQ(r.exit_code, 0) << r.out;
	EXPECT_TRUE(e2e::file_exists(ligated + ".csi"));

	// Every site once, from the chunk whose window holds it, everything but HS unchanged.
	std::string fields = "\\t%REF\\t%ALT\\t%INFO/AF\\t%INFO/BUF[\\t%GT:%DS:%GP]";
	auto out_rows = e2e::query_rows(ligated, fields);
	std::map<int, std::vector<std::string>> window_rows;
	for (size_t c = 0; c < chunks.size(); c++)
		for (auto& row : e2e::query_rows(dir.path("c" + std::to_string(c) + ".bcf"), fields, "-i 'INFO/BUF=0'")) {
			EXPECT_EQ(window_rows.count(row.first), 0u) << row.first;
			row.second[3] = ".";
			window_rows[row.first] = row.second;
		}
	EXPECT_EQ(out_rows, window_rows);
	EXPECT_EQ(e2e::bcftools_query(ligated, "%POS\\n").size(), e2e::bcftools_query(ligated, "%POS\\n", "-u").size());

	// Haploid samples (the first two) keep their HS; the diploid ones follow the truth
	// across the junction as well as inside the chunks.
	auto hs = e2e::query_rows(ligated, "[\\t%HS]");
	auto truth = e2e::query_rows(sim.truth, "[\\t%GT]");
	std::map<int, std::vector<std::string>> stored;
	for (size_t c = 0; c < chunks.size(); c++)
		for (const auto& row : e2e::query_rows(dir.path("c" + std::to_string(c) + ".bcf"), "[\\t%HS]", "-i 'INFO/BUF=0'"))
			stored[row.first] = row.second;
	switch_counts n;
	size_t nsamples = hs.begin()->second.size();
	for (size_t i = 0; i < nsamples; i++) {
		if (i < 2) {
			for (const auto& row : hs) ASSERT_EQ(row.second[i], stored[row.first][i]) << row.first;
			continue;
		}
		for (int j = 0; j < nmain; j++) {
			int previous = -1, previous_pos = 0;
			for (const auto& row : hs) {
				const std::string& t = truth.at(row.first)[i];
				unsigned v = std::stoul(row.second[i]);
				int h0 = (v >> (2 * j)) & 1, h1 = (v >> (2 * j + 1)) & 1;
				if (t.size() != 3 || t[0] == t[2] || h0 == h1) continue;
				int same = h0 == t[0] - '0';
				if (previous >= 0) {
					bool across = previous_pos <= junction && row.first > junction;
					(across ? n.junction_pairs : n.inner_pairs)++;
					(across ? n.junction_switches : n.inner_switches) += same != previous;
				}
				previous = same;
				previous_pos = row.first;
			}
		}
	}
	double inner = (double)n.inner_switches / n.inner_pairs;
	double across = (double)n.junction_switches / n.junction_pairs;
	std::cout << "switch rate inside chunks " << inner << " over " << n.inner_pairs << " pairs, at the junction "
			  << across << " over " << n.junction_pairs << " pairs\n";
	ASSERT_EQ(n.junction_pairs, 10 * nmain);
	// Independent runs orient their haplotypes at random: unligated, about half
	// the pairs would switch at the junction. 50 pairs are too few to hold the
	// junction to the inner rate itself, hence the floor.
	EXPECT_LE(across, std::max(inner, 0.1));
}
