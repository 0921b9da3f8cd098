// A finished road whose outputs get lost is made whole again by the same
// command, another chunking leaves no chunk of the earlier one behind, and
// studies the road cannot finish are refused before any job.
#include "road_engine.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <iostream>
#include <optional>
#include <set>

namespace {

namespace fs = std::filesystem;

// A read-only folder: a read-only tmpfs as root (who ignores file modes),
// else a folder without write permission; empty when neither can be had.
struct read_only_folder {
	explicit read_only_folder(const std::string& at) {
		fs::create_directory(at);
		if (geteuid() == 0) {
			if (e2e::shell("mount -t tmpfs -o ro,size=64k tmpfs '" + at + "'").exit_code == 0) path = mounted = at;
		} else if (e2e::shell("chmod 555 '" + at + "'").exit_code == 0) {
			path = at;
		}
	}
	~read_only_folder() {
		if (!mounted.empty()) e2e::shell("umount '" + mounted + "'");
		else if (!path.empty()) e2e::shell("chmod 755 '" + path + "'");
	}
	read_only_folder(const read_only_folder&) = delete;
	read_only_folder& operator=(const read_only_folder&) = delete;
	std::string path, mounted;
};

struct road_case {
	std::string name;
	std::function<std::optional<e2e::result>()> run;  // loses a file or sets up a study, then runs the road;
													  // nothing when the case cannot be set up here
	std::string error;                 // empty: the road finishes
	std::function<void(const e2e::result&)> check = [](const e2e::result&) {};
};

}  // namespace

TEST(Road, LostOutputsAreMadeAgainAndUnfitStudiesRefused) {
	e2e::scratch_dir dir;
	// One finished road on a contig of another name than the example's.
	const std::string out = dir.path("road"), command = road::road_command(out, "--config 'contigs=[chr7]'");
	e2e::result first = e2e::shell(command);
	ASSERT_EQ(first.exit_code, 0) << first.out << first.err;
	EXPECT_TRUE(e2e::has(first.out, "ligated file (CSI-indexed)           : chr7/ligated.bcf\n")) << first.out;
	EXPECT_TRUE(e2e::has(first.out, "concordance/chr7/all.{")) << first.out;
	EXPECT_FALSE(e2e::has(first.out, "chr20")) << first.out;
	const std::string ligated = out + "/chr7/ligated.bcf", chunk = out + "/chr7/chunks/chunk_1.bcf";
	const std::string imputed = e2e::bcftools_query(ligated, "%POS[ %GT %GP]\\n");
	ASSERT_FALSE(imputed.empty());
	const fs::file_time_type chunk_index_made = fs::last_write_time(chunk + ".csi");
	const std::vector<std::string> before_chunks = e2e::lines(e2e::read_file(out + "/chr7/chunks.txt"));

	// Small inputs of two contigs with other numbers of targets.
	for (const auto& [contig, targets] : {std::pair<std::string, int>{"chrA", 4}, {"chrB", 3}}) {
		e2e::simulated sim = e2e::simulate(dir, "--reference-samples 20 --target-samples " + std::to_string(targets) +
													" --sites 200 --length 100000 --chr " + contig,
										   "in_" + contig);
		ASSERT_EQ(sim.exit_code, 0) << sim.err;
	}
	const std::vector<std::string> inputs = {"target=" + dir.path("in_{contig}.target.bcf"),
											 "reference=" + dir.path("in_{contig}.reference.bcf")};
	auto engine = [&](std::vector<std::string> settings) {
		settings.insert(settings.end(), inputs.begin(), inputs.end());
		return road::engine(dir.dir, settings);
	};
	read_only_folder read_only(dir.path("read_only"));

	const road_case cases[] = {
		{"lost ligated file",
		 [&]() -> std::optional<e2e::result> {
			 fs::remove(ligated);
			 return e2e::shell(command);
		 },
		 "",
		 [&](const e2e::result& r) {
			 EXPECT_TRUE(e2e::bcftools_query(ligated, "%POS[ %GT %GP]\\n") == imputed) << "other records";
			 EXPECT_TRUE(e2e::has(r.out, ": chr7/ligated.bcf\n")) << r.out;
		 }},
		{"lost chunk, its index left behind",
		 [&]() -> std::optional<e2e::result> {
			 fs::remove(chunk);
			 return e2e::shell(command);
		 },
		 "",
		 [&](const e2e::result& r) {
			 EXPECT_EQ(road::phase_jobs_of(r.err).finished, std::set<std::string>{"1"}) << r.err;
			 ASSERT_TRUE(e2e::file_exists(chunk));
			 EXPECT_TRUE(fs::last_write_time(chunk + ".csi") != chunk_index_made);
			 EXPECT_EQ(e2e::shell("bcftools index -n '" + chunk + "'").exit_code, 0);
			 EXPECT_TRUE(e2e::bcftools_query(ligated, "%POS[ %GT %GP]\\n") == imputed) << "other records";
		 }},
		{"contigs with other target samples",
		 [&]() -> std::optional<e2e::result> {
			 return engine({"contigs=[chrA,chrB]", "output=" + dir.path("samples")});
		 },
		 "ERROR: the contigs hold different target samples (chrA: 4, chrB: 3 samples), but the statistics over all "
		 "contigs need the same samples in the same order: set stats: false",
		 [&](const e2e::result&) { EXPECT_FALSE(e2e::file_exists(dir.path("samples"))); }},
		{"read-only output folder",
		 [&]() -> std::optional<e2e::result> {
			 if (read_only.path.empty()) return std::nullopt;
			 return engine({"contigs=[chrA]", "output=" + read_only.path + "/out"});
		 },
		 "ERROR: cannot write to the output folder [" + dir.path("read_only/out") + "]: [" + dir.path("read_only") +
			 "] "},
		// Root may write anywhere by its modes, but sysfs takes no new folder.
		{"output folder under /sys",
		 [&]() -> std::optional<e2e::result> {
			 if (!fs::is_directory("/sys")) return std::nullopt;
			 return engine({"contigs=[chrA]", "output=/sys/vestrix_out"});
		 },
		 "ERROR: cannot write to the output folder [/sys/vestrix_out]: [/sys] ",
		 [&](const e2e::result&) { EXPECT_FALSE(fs::exists("/sys/vestrix_out")); }},
		// Another chunking into the same folder: the files of the chunks it no
		// longer names go, those it names and the user's own stay.
		{"other chunking",
		 [&]() -> std::optional<e2e::result> {
			 for (const char* name : {"notes.txt", "chunk_99.vcf"}) e2e::write_file(out + "/chr7/chunks/" + name, "mine\n");
			 return e2e::shell(command + " --config window_size=2000000 --config window_count=5000");
		 },
		 "",
		 [&](const e2e::result&) {
			 std::set<std::string> expected = {"notes.txt", "chunk_99.vcf"}, expected_logs, chunks, logs;
			 std::vector<std::string> rows = e2e::lines(e2e::read_file(out + "/chr7/chunks.txt"));
			 EXPECT_LT(rows.size(), before_chunks.size()) << "the test needs fewer chunks";
			 for (const std::string& row : rows) {
				 const std::string index = row.substr(0, row.find('\t'));
				 expected.insert({"chunk_" + index + ".bcf", "chunk_" + index + ".bcf.csi"});
				 expected_logs.insert("phase_" + index + ".log");
			 }
			 for (const auto& entry : fs::directory_iterator(out + "/chr7/chunks"))
				 chunks.insert(entry.path().filename().string());
			 for (const auto& entry : fs::directory_iterator(out + "/logs/chr7"))
				 if (entry.path().filename().string().rfind("phase_", 0) == 0) logs.insert(entry.path().filename().string());
			 EXPECT_EQ(chunks, expected);
			 EXPECT_EQ(logs, expected_logs);
		 }},
	};
	for (const road_case& c : cases) {
		SCOPED_TRACE(c.name);
		std::optional<e2e::result> ran = c.run();
		if (!ran) {
			std::cout << "[ SKIPPED  ] " << c.name << ": it cannot be set up here\n";
			continue;
		}
		const e2e::result& r = *ran;
		if (c.error.empty()) {
			ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
			EXPECT_FALSE(e2e::has(r.err, "Nothing to be done")) << r.err;
		} else {
			EXPECT_EQ(r.exit_code, 1);
			// One line the way the programs report, and no traceback of the engine.
			EXPECT_TRUE(e2e::has(r.err, c.error)) << r.err;
			int error_lines = 0;
			for (const std::string& line : e2e::lines(r.err))
				error_lines += e2e::has(line, "ERROR") || e2e::has(line, "Error");
			EXPECT_EQ(error_lines, 1) << r.err;
			EXPECT_FALSE(e2e::has(r.err, "Traceback")) << r.err;
		}
		c.check(r);
	}
}
