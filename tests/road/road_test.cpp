// The whole road of an imputation through the workflow engine, as the
// README's main job runs it, on a smaller simulated example: chunk, phase
// every chunk, ligate, solve, concordance against the truth and statistics;
// its dry run, its refusal of missing inputs, a failed chunk, and a killed
// run resumed.
#include "e2e.h"
#include "road_engine.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#ifndef VESTRIX_SOURCE_DIR
#error "VESTRIX_SOURCE_DIR must be defined"
#endif

namespace {

// The Snakefile and run_road.sh are both found from this folder, so the tests do not depend on the
// directory they are started in.
const std::string source_dir = VESTRIX_SOURCE_DIR;

using road::phase_jobs;
using road::phase_jobs_of;
using road::road_command;

// Empty fields between separators are kept, so column numbers hold: "a\t\tb" gives a, an empty
// field and b. A separator at the end adds no empty field, and an empty line gives no fields at
// all.
std::vector<std::string> split(const std::string& line, char sep) {
	std::vector<std::string> out;
	std::istringstream s(line);
	std::string f;
	while (std::getline(s, f, sep)) out.push_back(f);
	return out;
}

// The engine alone on the workflow with settings given on its command line.
e2e::result engine(const std::string& workdir, const std::string& config) {
	// The settings in config follow unquoted, so a caller quotes the ones that hold spaces or
	// quotes. They also come after bin=, which lets a case give its own bin and have that one take
	// effect.
	return e2e::shell("snakemake --snakefile '" + source_dir + "/workflow/Snakefile' --directory '" + workdir +
					  "' --cores 2 --config bin='" + e2e::program_path("") + "' " + config);
}

// The checks of a finished road in out.
void check_road(const std::string& out) {
	// The ligated file holds, site for site and in order, the union of the chunk windows.
	std::vector<std::string> chunks = e2e::lines(e2e::read_file(out + "/chr20/chunks.txt"));
	// ASSERT macros return from this helper only, so the calling test goes on after a fatal
	// failure here.
	ASSERT_GE(chunks.size(), 2u) << "the small example must make several chunks";
	std::string from_windows;
	for (const std::string& line : chunks) {
		// The columns used are the chunk's number, which names its file, and the fourth, the
		// window it contributes to the ligated file.
		std::vector<std::string> c = split(line, '\t');
		ASSERT_GE(c.size(), 4u);
		// The -t option keeps the query to the chunk's own window, so a site near a border counts
		// for one chunk only. Appending in the order of chunks.txt makes a lost, doubled or
		// misplaced site show up as a difference below.
		from_windows += e2e::bcftools_query(out + "/chr20/chunks/chunk_" + c[0] + ".bcf",
											"%CHROM:%POS:%REF:%ALT\\n", "-t " + c[3]);
	}
	std::string ligated = e2e::bcftools_query(out + "/chr20/ligated.bcf", "%CHROM:%POS:%REF:%ALT\\n");
	// Without this check, two empty query results would compare as equal.
	EXPECT_FALSE(ligated.empty());
	EXPECT_EQ(ligated, from_windows);
	EXPECT_TRUE(e2e::file_exists(out + "/chr20/ligated.bcf.csi"));
	// Every site of the panel that the targets hold is imputed once.
	EXPECT_EQ(e2e::lines(ligated).size(),
			  e2e::lines(e2e::bcftools_query(out + "/example/sim.truth.bcf", "%POS\\n")).size());

	// The solved pairs keep the sites and are phased throughout.
	std::string solved = e2e::bcftools_query(out + "/chr20/haplotypes.bcf", "%CHROM:%POS:%REF:%ALT\\n");
	EXPECT_EQ(solved, ligated);
	std::string gts = e2e::bcftools_query(out + "/chr20/haplotypes.bcf", "[%GT\\n]");
	// A slash separates unphased alleles in a genotype, so a single one anywhere fails the test.
	EXPECT_EQ(gts.find('/'), std::string::npos);
	// The ninth column of a record is FORMAT. After sort -u one line is left only if every record
	// has the same FORMAT, here GT with no other field.
	EXPECT_EQ(e2e::shell("bcftools view -H '" + out + "/chr20/haplotypes.bcf' | cut -f9 | sort -u").out, "GT\n");

	// Accuracy against the truth: a working pipeline imputes common variants at
	// 1x well above what one read per site gives without the panel.
	std::vector<std::string> rsq = e2e::lines(e2e::read_file(out + "/concordance/chr20/all.rsquare.grp.txt.gz"));
	ASSERT_EQ(rsq.size(), 5u);
	// The first two lines are only counted; the accuracy limit applies from the third on.
	for (size_t b = 2; b < rsq.size(); b++) {
		std::vector<std::string> f = e2e::fields(rsq[b]);
		ASSERT_EQ(f.size(), 5u);
		SCOPED_TRACE(rsq[b]);
		// A high correlation over a handful of genotypes would prove little, so each checked bin
		// must also hold more than 1000.
		EXPECT_GT(std::stoi(f[1]), 1000);
		EXPECT_GT(std::stod(f[4]), 0.7);
	}

	// The screen copies of the phase jobs (progress lines) go once they succeed.
	EXPECT_TRUE(e2e::file_exists(out + "/logs/chr20/phase_0.log"));
	EXPECT_FALSE(e2e::file_exists(out + "/logs/chr20/phase_0.out"));

	// Statistics: one row per ligated site, one per sample.
	EXPECT_EQ(e2e::lines(e2e::read_file(out + "/stats.var.bed")).size(), e2e::lines(ligated).size());
	EXPECT_GE(e2e::lines(e2e::read_file(out + "/stats.spl.txt")).size(), 12u);
}

}  // namespace

TEST(Road, ChunkPhaseLigateSolveAndMeasure) {
	e2e::scratch_dir dir;
	std::string out = dir.path("road");
	e2e::result r = e2e::shell(road_command(out));
	ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
	EXPECT_TRUE(e2e::has(r.out, "Outputs of the road (all under " + out + ")")) << r.out;
	EXPECT_TRUE(e2e::has(r.out, "Imputation accuracy by minor allele frequency bin")) << r.out;
	check_road(out);

	// A finished road has nothing left to do.
	r = e2e::shell(road_command(out));
	// The message is looked for in stderr, where the engine logs a real run; the job list of a dry
	// run comes on stdout.
	ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
	EXPECT_TRUE(e2e::has(r.err, "Nothing to be done")) << r.err;
}

TEST(Road, DryRunListsTheJobsAndWritesNothing) {
	e2e::scratch_dir dir;
	std::string out = dir.path("road");
	e2e::result r = e2e::shell(road_command(out, "-- --dry-run"));
	ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
	// The jobs up to the chunking are known; those after it once the chunks are.
	for (const char* rule : {"simulate_example", "checkpoint chunk", "ligate", "solve", "concordance", "stats"})
		EXPECT_TRUE(e2e::has(r.out, rule)) << rule << "\n" << r.out;
	// The number of phase jobs depends on chunks.txt, which a dry run does not write, so none can
	// be listed. The colon limits the match to the heading of a job.
	EXPECT_FALSE(e2e::has(r.out, "rule phase:"));
	EXPECT_TRUE(e2e::has(r.out, "This was a dry-run")) << r.out;
	EXPECT_FALSE(e2e::has(r.out, "Outputs of the road"));
	// The folders that jobs would fill are checked, not out itself.
	EXPECT_FALSE(e2e::file_exists(out + "/example"));
	EXPECT_FALSE(e2e::file_exists(out + "/chr20"));
}

TEST(Road, RunRoadRefusesWhatItCannotFindBeforeMakingAnything) {
	e2e::scratch_dir dir;
	// This command is put together by hand so that --configfile can be its last word, with no
	// value after it.
	const std::string out = dir.path("road"), script = "bash '" + source_dir + "/scripts/run_road.sh' --no-setup ";
	struct {
		std::string command, error;
	} cases[] = {
		{road::road_command(out, "--configfile /nonexistent/x.yaml"),
		 "ERROR: cannot find the config file [/nonexistent/x.yaml] (--configfile)"},
		{road::road_command(out, "--configfile '" + dir.dir + "'"),
		 "ERROR: cannot read the config file [" + dir.dir + "] (--configfile)"},
		{road::road_command(out, "--profile /nonexistent"),
		 "ERROR: cannot find the profile folder [/nonexistent] (--profile)"},
		{road::road_command(out, "", "/nonexistent"),
		 "ERROR: cannot find the folder of the programs [/nonexistent] (--bin)"},
		{script + "--bin '" + e2e::program_path("") + "' --configfile", "ERROR: --configfile needs a value"},
		{road::road_command(dir.path("file/road")),
		 "ERROR: cannot make the output folder [" + dir.path("file/road") + "] (--out): Not a directory"},
	};
	// A plain file now stands where the last case needs a folder, so making file/road fails with
	// "Not a directory" whatever the user's permissions.
	e2e::write_file(dir.path("file"), "");
	for (const auto& c : cases) {
		SCOPED_TRACE(c.command);
		e2e::result r = e2e::shell(c.command);
		EXPECT_EQ(r.exit_code, 1);
		// The whole of stderr is compared, so each refusal must be this one line with nothing
		// before or after it.
		EXPECT_EQ(r.err, c.error + "\n");
		EXPECT_FALSE(e2e::file_exists(out));
	}
}

TEST(Road, RefusesBadSettingsBeforeAnyJob) {
	e2e::scratch_dir dir;
	// The inputs are real and indexed, so that each case fails for the one setting it gets wrong
	// and not for an earlier reason.
	e2e::simulated sim = e2e::simulate(dir, "--reference-samples 20 --target-samples 2 --sites 300 --length 200000");
	ASSERT_EQ(sim.exit_code, 0) << sim.err;
	const std::string inputs = "target=" + sim.target + " reference=" + sim.reference;
	struct {
		std::string config, error;
	} cases[] = {
		{"reference=" + sim.reference, "ERROR: config value target is empty"},
		{inputs + " map=" + dir.path("none.gmap.txt"),
		 "ERROR: cannot find the map file [" + dir.path("none.gmap.txt") + "] of contig chr20"},
		{"target=" + dir.path("chr{contig}.bcf") + " reference=" + sim.reference + " contigs=[1,2]",
		 "ERROR: cannot find the target file [" + dir.path("chr1.bcf") + "] of contig 1"},
		{"target=" + sim.target + " reference=" + sim.map,
		 "ERROR: the reference file [" + sim.map + "] has no index"},
		{inputs + " window_size=1Mb", "ERROR: config value window_size must be a whole number, not [1Mb]"},
		{inputs + " phase_threads=0", "ERROR: config value phase_threads must be at least 1, not [0]"},
		{inputs + " threads=1025", "ERROR: config value threads must be at most 1024, not [1025]"},
		{inputs + " validation=" + sim.truth + " min_prob=1.5",
		 "ERROR: config value min_prob must be a number from 0 to 1, not [1.5]"},
		{inputs + " validation=" + sim.truth + " bins=[0,0.5,0.2]",
		 "ERROR: config value bins must hold at least two increasing numbers"},
		{inputs + " 'phase_options=--main 3 --thread 2'",
		 "ERROR: config value phase_options must not set --thread: the road sets it"},
		{inputs + " 'phase_options=--main'", "ERROR: VESTRIX_phase refuses config value phase_options [--main]"},
		{inputs + " 'phase_options=--main \"3'", "ERROR: config value phase_options cannot be split into words"},
		{inputs + " contigs=[chr20,chr20]", "ERROR: config value contigs names a contig twice"},
		{inputs + " 'map=" + dir.path("{x}.gmap.txt") + "'", "ERROR: config value map must hold no braces but {contig}"},
		{inputs + " 'contigs=[chr20:1-100]'", "ERROR: the road cannot use the contig name [chr20:1-100]"},
		{inputs + " bin=" + dir.path("nobin"),
		 "ERROR: cannot find the program VESTRIX_phase in [" + dir.path("nobin") + "]"},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.config);
		// All cases share one output folder, so a case that started jobs would also make the later
		// ones fail.
		e2e::result r = engine(dir.path("out"), c.config + " output=" + dir.path("out"));
		EXPECT_EQ(r.exit_code, 1);
		// The error is searched for, not compared whole, which leaves room for lines of the engine
		// around it.
		EXPECT_TRUE(e2e::has(r.err, c.error)) << r.err;
		EXPECT_FALSE(e2e::file_exists(dir.path("out/chr20")));
	}
}

TEST(Road, SeveralContigsEachLigatedAndMeasuredTogether) {
	e2e::scratch_dir dir;
	for (std::string contig : {"chrA", "chrB"}) {
		// The prefix carries the contig's name, which is what lets one pattern with {contig} stand
		// for the files of both simulations.
		e2e::simulated sim = e2e::simulate(
			dir, "--reference-samples 60 --target-samples 4 --sites 800 --length 400000 --chr " + contig, "sim_" + contig);
		ASSERT_EQ(sim.exit_code, 0) << sim.err;
	}
	std::string sims = dir.path("sim_{contig}");
	// The workflow fills in {contig} itself: for chrA the target becomes sim_chrA.target.bcf.
	// Windows of 150000 on a contig of 400000 bases are meant to give several chunks each, which
	// is checked below.
	e2e::result r = engine(dir.path("out"), "target=" + sims + ".target.bcf reference=" + sims + ".reference.bcf map=" +
												sims + ".gmap.txt validation=" + sims + ".truth.bcf contigs=[chrA,chrB] " +
												"window_size=150000 window_count=200 buffer_size=30000 buffer_count=20 output=" +
												dir.path("out"));
	ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
	// Summed over both contigs, since the single statistics file must have a row for every site of
	// either.
	size_t sites = 0;
	std::string sets;
	for (std::string contig : {"chrA", "chrB"}) {
		SCOPED_TRACE(contig);
		std::string ligated = dir.path("out/" + contig + "/ligated.bcf");
		EXPECT_GE(e2e::lines(e2e::read_file(dir.path("out/" + contig + "/chunks.txt"))).size(), 2u);
		std::string positions = e2e::bcftools_query(ligated, "%CHROM:%POS\n");
		// Equality with the truth shows that each of its sites was imputed once and in order,
		// across the chunk borders too.
		EXPECT_EQ(positions, e2e::bcftools_query(dir.path("sim_" + contig + ".truth.bcf"), "%CHROM:%POS\n"));
		EXPECT_EQ(e2e::bcftools_query(dir.path("out/" + contig + "/haplotypes.bcf"), "%CHROM:%POS\n"), positions);
		sites += e2e::lines(positions).size();
		// The validation files are read through links in the output folder, the list holding paths relative to it.
		std::string link = "concordance.inputs/" + std::to_string(sets.empty() ? 0 : 1) + ".validation.bcf";
		// The link's number comes from sets being empty, so it must be worked out before this line
		// adds to sets: 0 for chrA, then 1 for chrB. The first row is "chrA chrA/ligated.bcf
		// concordance.inputs/0.validation.bcf chrA/ligated.bcf".
		sets += contig + " " + contig + "/ligated.bcf " + link + " " + contig + "/ligated.bcf\n";
		// readlink ends its output with a newline, hence the one inside the expected path.
		EXPECT_EQ(e2e::shell("readlink '" + dir.path("out/" + link) + "'").out, dir.path("sim_" + contig + ".truth.bcf\n"));
		EXPECT_EQ(e2e::lines(e2e::read_file(dir.path("out/concordance/" + contig + "/all.rsquare.grp.txt.gz"))).size(), 5u);
	}
	// One concordance over both contigs beside one per contig, and one statistics run.
	EXPECT_EQ(e2e::read_file(dir.path("out/concordance.list")), sets);
	EXPECT_EQ(e2e::lines(e2e::read_file(dir.path("out/stats.var.bed"))).size(), sites);
	std::string accuracy = e2e::read_file(dir.path("out/accuracy.txt"));
	// The newline in front ties each title to the start of a line, so it cannot match the end of a
	// longer title.
	for (const char* table : {"\nchrA:\n", "\nchrB:\n", "\nall contigs:\n"})
		EXPECT_TRUE(e2e::has(accuracy, table)) << accuracy;
	// One opening line and eight lines for each of three tables make 25.
	EXPECT_EQ(e2e::lines(accuracy).size(), 1u + 3 * 8);
}

TEST(Road, FailedChunkNamesItself) {
	e2e::scratch_dir dir;
	e2e::simulated sim = e2e::simulate(dir, "--reference-samples 20 --target-samples 2 --sites 300 --length 200000");
	ASSERT_EQ(sim.exit_code, 0) << sim.err;
	// The map exists, so it passes the check made before any job, but its only row has no numbers
	// and the phasing fails on it.
	e2e::write_file(dir.path("bad.gmap.txt"), "pos chr cM\nx y z\n");
	e2e::result r = engine(dir.path("out"), "target=" + sim.target + " reference=" + sim.reference +
											   " map=" + dir.path("bad.gmap.txt") + " output=" + dir.path("out"));
	EXPECT_NE(r.exit_code, 0);
	// The chunking must have succeeded for this file to be there, which places the failure in the
	// phase job. at(0) throws on an empty list instead of reading past it.
	std::string chunk = e2e::lines(e2e::read_file(dir.path("out/chr20/chunks.txt"))).at(0);
	EXPECT_TRUE(e2e::has(r.err, "VESTRIX_phase on chunk 0 of chr20 (" + split(chunk, '\t').at(2) + ") failed; its logs: " +
									dir.path("out/logs/chr20/phase_0.out")))
		<< r.err;
	// The screen copy of a failed job stays.
	EXPECT_TRUE(e2e::has(e2e::read_file(dir.path("out/logs/chr20/phase_0.out")), "ERROR: "));
	// A partial file left here could be taken for a finished chunk by the next run.
	EXPECT_FALSE(e2e::file_exists(dir.path("out/chr20/chunks/chunk_0.bcf")));
	EXPECT_FALSE(e2e::file_exists(dir.path("out/chr20/ligated.bcf")));
}

TEST(Road, KilledRunResumesMissingChunksOnly) {
	e2e::scratch_dir dir;
	std::string out = dir.path("road");
	// Programs of the build, but the phasing of chunks from 2 on waits while
	// the file hold exists: the run is killed with chunks 0 and 1 done and the
	// others running.
	std::string bin = dir.path("bin"), hold = dir.path("hold");
	// The star stands outside the quotes so that the shell expands it. The link to VESTRIX_phase
	// must go before the wrapper is written under that name, or the write would follow the link
	// and overwrite the built program.
	ASSERT_EQ(e2e::shell("mkdir '" + bin + "' && ln -s '" + e2e::program_path("") + "'* '" + bin + "/' && rm '" + bin +
						 "/VESTRIX_phase'")
				  .exit_code,
			  0);
	// The chunk's number is cut from an argument such as /x/chunk_3.bcf: first to 3.bcf, then to
	// 3. With no such argument n stays 0 and the call goes straight through. exec hands the
	// process over to the real program, so its exit code is the job's.
	e2e::write_file(bin + "/VESTRIX_phase",
					"#!/bin/sh\n"
					"n=0\n"
					"for a; do case \"$a\" in */chunk_*.bcf) n=${a##*/chunk_}; n=${n%.bcf} ;; esac; done\n"
					"while [ \"$n\" -ge 2 ] && [ -e '" + hold + "' ]; do sleep 0.05; done\n"
					"exec '" + e2e::program_path("VESTRIX_phase") + "' \"$@\"\n");
	// The file must exist before the first run starts, or chunks 2 and 3 would not wait.
	e2e::write_file(hold, "");
	ASSERT_EQ(e2e::shell("chmod +x '" + bin + "/VESTRIX_phase'").exit_code, 0);
	// These windows cut the example into four chunks, as asserted below. With one thread each and
	// 8 cores all four can run at once, so the two that wait do not keep chunks 0 and 1 from a
	// core.
	e2e::write_file(dir.path("chunks.yaml"),
					"window_size: 250000\nwindow_count: 150\nbuffer_size: 50000\nbuffer_count: 30\nphase_threads: 1\n");
	std::string command =
		road_command(out, "--cores 8 --configfile '" + dir.path("chunks.yaml") + "'", bin);

	// The first run in a session of its own, so that it dies whole, as on a kill -9 of a terminal.
	std::string first = dir.path("first.txt");
	// setsid makes the run the leader of a new process group whose number is its own process id,
	// the one that echo $! prints. The log goes to a file that can be read while the run is going.
	e2e::result started = e2e::shell("setsid " + command + " > '" + first + "' 2>&1 & echo $!");
	ASSERT_EQ(started.exit_code, 0);
	std::string session = e2e::lines(started.out).at(0);
	phase_jobs before;
	// Polls for at most 2400 times 50 ms, two minutes, until exactly chunks 0 and 1 are reported
	// as finished.
	for (int wait = 0; wait < 2400 && before.finished != std::set<std::string>{"0", "1"}; wait++) {
		std::this_thread::sleep_for(std::chrono::milliseconds(50));
		before = phase_jobs_of(e2e::read_file(first));
	}
	pid_t group = std::stoi(session);
	// A negative id sends the signal to the whole group, so the waiting wrappers die along with
	// the engine.
	ASSERT_EQ(kill(-group, SIGKILL), 0);
	// Signal 0 sends nothing and only tells whether the group still exists. The second run must
	// not start while processes of the first could still write to the same folder.
	for (int wait = 0; wait < 200 && kill(-group, 0) == 0; wait++)
		std::this_thread::sleep_for(std::chrono::milliseconds(50));
	// Checked after the kill and not right after the polling, because a failed ASSERT leaves the
	// test and would otherwise leave the run going in the background.
	ASSERT_EQ(before.finished, (std::set<std::string>{"0", "1"})) << e2e::read_file(first);
	std::vector<std::string> chunks = e2e::lines(e2e::read_file(out + "/chr20/chunks.txt"));
	ASSERT_EQ(chunks.size(), 4u);
	EXPECT_EQ(before.started.size(), 4u) << e2e::read_file(first);
	EXPECT_FALSE(e2e::file_exists(out + "/chr20/ligated.bcf"));
	namespace fs = std::filesystem;
	// The times are taken before the second run, to show later that the finished files were not
	// written again.
	fs::file_time_type chunk0 = fs::last_write_time(out + "/chr20/chunks/chunk_0.bcf");
	fs::file_time_type chunk1 = fs::last_write_time(out + "/chr20/chunks/chunk_1.bcf");

	// The same command again phases the missing chunks only.
	fs::remove(hold);
	// With hold gone the wrapper no longer waits. Success here also shows that whatever the killed
	// engine left behind in its folder does not block the same command.
	e2e::result r = e2e::shell(command);
	ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
	// Here the engine's log is in stderr alone, while first.txt held both streams.
	phase_jobs after = phase_jobs_of(r.err);
	EXPECT_EQ(after.started, (std::set<std::string>{"2", "3"})) << r.err;
	EXPECT_EQ(after.finished, after.started);
	EXPECT_FALSE(e2e::has(r.err, "simulate_example"));
	EXPECT_FALSE(e2e::has(r.err, "checkpoint chunk"));
	EXPECT_TRUE(fs::last_write_time(out + "/chr20/chunks/chunk_0.bcf") == chunk0);
	EXPECT_TRUE(fs::last_write_time(out + "/chr20/chunks/chunk_1.bcf") == chunk1);
	check_road(out);
}

TEST(Road, HaploidTargetsOfChrXStayHaploidAndAreMeasuredApart) {
	// chrA all diploid; chrX with its first two targets haploid, as males.
	e2e::scratch_dir dir;
	// Only chrX gets haploid targets, so chrA shows that the same settings leave a diploid contig
	// as it was.
	for (std::string contig : {"chrA", "chrX"}) {
		e2e::simulated sim = e2e::simulate(dir,
										   "--reference-samples 60 --target-samples 6 --sites 600 --length 300000 --chr " +
											   contig + " --haploid-targets " + (contig == "chrX" ? "2" : "0"),
										   "sim_" + contig);
		ASSERT_EQ(sim.exit_code, 0) << sim.err;
	}
	std::string sims = dir.path("sim_{contig}"), out = dir.path("out");
	std::vector<std::string> settings = {"target=" + sims + ".target.bcf", "reference=" + sims + ".reference.bcf",
										 "map=" + sims + ".gmap.txt", "validation=" + sims + ".truth.bcf",
										 "samples_file=" + sims + ".samples.txt", "contigs=[chrA,chrX]", "output=" + out};
	for (const std::string& s : road::small_chunks()) settings.push_back(s);
	e2e::result r = road::engine(dir.dir, settings, 4);
	ASSERT_EQ(r.exit_code, 0) << r.err;

	// The header line reads -2 on the contig that mixes ploidies and 2 on the one that is diploid
	// throughout.
	EXPECT_TRUE(e2e::has(e2e::shell("bcftools view -h '" + out + "/chrX/ligated.bcf'").out, "##FPLOIDY=-2\n"));
	EXPECT_TRUE(e2e::has(e2e::shell("bcftools view -h '" + out + "/chrA/ligated.bcf'").out, "##FPLOIDY=2\n"));
	std::vector<std::string> rows = e2e::lines(e2e::bcftools_query(out + "/chrX/haplotypes.bcf", "[%GT ]\\n"));
	// Guards the loop below, which would pass without checking anything if there were no rows.
	ASSERT_GT(rows.size(), 100u);
	for (const std::string& row : rows) {
		std::vector<std::string> gt = e2e::fields(row);
		ASSERT_EQ(gt.size(), 6u);
		// A haploid genotype such as 0 has one character, a phased diploid one such as 0|1 has
		// three. The haploid targets are the first two columns.
		for (size_t s = 0; s < gt.size(); s++) EXPECT_EQ(gt[s].size(), s < 2 ? 1u : 3u) << row;
	}

	// One concordance per ploidy on chrX (the haploid report has the R/A columns), one on chrA.
	struct {
		// Serves as the path as well: chrX/haploid is read from
		// concordance/chrX/haploid.error.spl.txt.gz.
		std::string report;
		size_t fields;
		std::vector<std::string> samples;
	} groups[] = {{"chrA/all", 15, {"TGT000001", "TGT000002", "TGT000003", "TGT000004", "TGT000005", "TGT000006"}},
				  {"chrX/haploid", 12, {"TGT000001", "TGT000002"}},
				  {"chrX/diploid", 15, {"TGT000003", "TGT000004", "TGT000005", "TGT000006"}}};
	for (const auto& g : groups) {
		SCOPED_TRACE(g.report);
		std::set<std::string> samples;
		for (const std::string& line : e2e::lines(e2e::read_file(out + "/concordance/" + g.report + ".error.spl.txt.gz"))) {
			if (line.rfind("#Genotype", 0) == 0) continue;
			std::vector<std::string> f = e2e::fields(line);
			ASSERT_EQ(f.size(), g.fields) << line;
			// Every data line has its width checked, but the names are taken from the GCsV lines
			// alone, and the set drops repeats.
			if (f[0] == "GCsV") samples.insert(f[2]);
		}
		// The sets must be equal, so a haploid target that also turned up in the diploid report
		// would fail here.
		EXPECT_EQ(samples, std::set<std::string>(g.samples.begin(), g.samples.end()));
	}
	std::string accuracy = e2e::read_file(out + "/accuracy.txt");
	for (const char* table : {"\nchrA:\n", "\nchrX, haploid samples:\n", "\nchrX, diploid samples:\n",
							  "\nall contigs (mean of the tables above, weighted by their genotype counts):\n"})
		EXPECT_TRUE(e2e::has(accuracy, table)) << accuracy;
	EXPECT_EQ(e2e::lines(accuracy).size(), 1u + 4 * 8);
	// The total counts, per bin, the genotypes of the three tables.
	std::vector<std::vector<long>> counts;
	// A blank line opens a new table, and each bin row, known by its two blanks and bracket, adds
	// its third field to the latest one. A bin row before the first blank line would have no table
	// to go to.
	for (const std::string& line : e2e::lines(accuracy)) {
		if (line.empty()) counts.emplace_back();
		if (line.rfind("  (", 0) == 0) counts.back().push_back(std::stol(e2e::fields(line).at(2)));
	}
	ASSERT_EQ(counts.size(), 4u);
	// The total is the last table, hence index 3: bins of 10, 2 and 4 genotypes must add up to 16.
	// at(b) throws if a table has fewer than five bins.
	for (size_t b = 0; b < 5; b++) EXPECT_EQ(counts[3].at(b), counts[0].at(b) + counts[1].at(b) + counts[2].at(b));
}
