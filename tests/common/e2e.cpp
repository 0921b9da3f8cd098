/*
 * Runs programs and shell commands for the end-to-end tests and prepares and reads the files they
 * use. run() and shell() both go through run_argv(), which starts a child process, waits for it
 * and returns its exit code with the captured output. Fixture makers and queries build on shell(),
 * while phase() and expect_refusal() build on run(). Failures of bcftools are reported to gtest
 * without stopping the caller, whereas simulate() and phase() leave the exit code for the caller
 * to check.
 */
#include "e2e.h"

#include "input_file.h"
#include "string_utils.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#ifndef VESTRIX_BIN_DIR
#error "VESTRIX_BIN_DIR must be defined"
#endif

namespace e2e {

// A name starting with "/" is used as it is, which lets run() start programs outside the build
// folder.
std::string program_path(const std::string& name) {
	if (!name.empty() && name[0] == '/') return name;
	return std::string(VESTRIX_BIN_DIR) + "/" + name;
}

// A file that cannot be opened gives an empty string, just as an empty file does.
static std::string slurp(const std::string& path) {
	std::ifstream f(path, std::ios::binary);
	std::ostringstream s;
	s << f.rdbuf();
	return s.str();
}

// Captures output in temporary files instead of pipes, so a child can print any amount without
// blocking while the parent only waits. argv[0] must be a path, since execv() does not search
// PATH.
static result run_argv(const std::vector<std::string>& argv) {
	result r;
	// mkstemp() replaces the X characters in place, so these must be writable arrays; they then
	// hold the names used by slurp() and unlink().
	char out_tpl[] = "/tmp/vestrix_out_XXXXXX";
	char err_tpl[] = "/tmp/vestrix_err_XXXXXX";
	int out_fd = mkstemp(out_tpl), err_fd = mkstemp(err_tpl);
	pid_t pid = fork();
	if (pid == 0) {
		// With standard input on /dev/null, a program that tries to read it meets end of file
		// instead of waiting on the terminal.
		int null_fd = open("/dev/null", O_RDONLY);
		dup2(null_fd, 0);
		dup2(out_fd, 1);
		dup2(err_fd, 2);
		std::vector<char*> cargv;
		for (const auto& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
		cargv.push_back(nullptr);
		execv(cargv[0], cargv.data());
		// Reached only when execv() fails. _exit() skips the exit handlers and stream buffers
		// inherited from the test process; 127 is the shell's code for a command not found.
		_exit(127);
	}
	int status = 0;
	waitpid(pid, &status, 0);
	close(out_fd);
	close(err_fd);
	r.out = slurp(out_tpl);
	r.err = slurp(err_tpl);
	unlink(out_tpl);
	unlink(err_tpl);
	// A child killed by a signal gets 128 plus the signal number, as in a shell: 11 (SIGSEGV)
	// gives 139.
	r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
	return r;
}

result run(const std::string& program, const std::vector<std::string>& args) {
	std::vector<std::string> argv{program_path(program)};
	argv.insert(argv.end(), args.begin(), args.end());
	return run_argv(argv);
}

result shell(const std::string& command) { return run_argv({"/bin/sh", "-c", command}); }

scratch_dir::scratch_dir() {
	const char* base = getenv("TMPDIR");
	std::string tpl = std::string(base ? base : "/tmp") + "/vestrix_test_XXXXXX";
	// mkdtemp() writes the final name into its argument, so it needs a modifiable, null-terminated
	// copy.
	std::vector<char> buf(tpl.begin(), tpl.end());
	buf.push_back('\0');
	dir = mkdtemp(buf.data());
}

scratch_dir::~scratch_dir() {
	// Only the presence of the variable counts; any value, even an empty one, keeps the folder.
	if (getenv("VESTRIX_KEEP_TEST_FILES")) return;
	shell("rm -rf '" + dir + "'");
}

void write_file(const std::string& path, const std::string& text) {
	std::ofstream f(path, std::ios::binary);
	f << text;
}

bool file_exists(const std::string& path) {
	// stat() follows symbolic links, so a folder counts as existing and a dangling link does not.
	struct stat st;
	return stat(path.c_str(), &st) == 0;
}

std::string read_file(const std::string& path) {
	std::string ext = compression_extension(path);
	if (ext != "gz" && ext != "bz2") return slurp(path);
	input_file f(path);
	std::ostringstream s;
	s << f.rdbuf();
	return s.str();
}

// A final newline adds no empty last line, but blank lines inside the text are kept, so the size
// is the number of rows.
std::vector<std::string> lines(const std::string& text) {
	std::vector<std::string> out;
	std::istringstream s(text);
	std::string line;
	while (std::getline(s, line)) out.push_back(line);
	return out;
}

std::string strip_ansi(const std::string& text) {
	std::string out;
	for (size_t i = 0; i < text.size(); i++) {
		// Skips from the escape character to the closing "m", which the loop's own i++ then steps
		// over. An unfinished sequence drops the rest of the text.
		if (text[i] == '\x1b') {
			while (i < text.size() && text[i] != 'm') i++;
			continue;
		}
		out += text[i];
	}
	return out;
}

static bool ends_with(const std::string& s, const std::string& suffix) {
	return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::string make_vcf(const scratch_dir& dir, const std::string& name, const std::string& vcf_text, bool index) {
	std::string text_path = dir.path(name + ".src.vcf");
	write_file(text_path, vcf_text);
	std::string out = dir.path(name);
	std::string mode = ends_with(name, ".bcf") ? "b" : ends_with(name, ".vcf.gz") ? "z" : "v";
	result r = shell("bcftools view --no-version -O" + mode + " -o '" + out + "' '" + text_path + "'");
	if (r.exit_code != 0) ADD_FAILURE() << "bcftools view failed for " << name << ": " << r.err;
	// Plain VCF is never indexed, whatever index says, as bcftools indexes only compressed files.
	if (index && mode != "v") {
		r = shell("bcftools index -f '" + out + "'");
		if (r.exit_code != 0) ADD_FAILURE() << "bcftools index failed for " << name << ": " << r.err;
	}
	return out;
}

std::string bcftools_query(const std::string& file, const std::string& format, const std::string& extra) {
	result r = shell("bcftools query " + extra + " -f '" + format + "' '" + file + "'");
	if (r.exit_code != 0) ADD_FAILURE() << "bcftools query failed on " << file << ": " << r.err;
	return r.out;
}

std::map<int, std::vector<std::string>> query_rows(const std::string& file, const std::string& format,
												   const std::string& extra) {
	std::map<int, std::vector<std::string>> rows;
	// The doubled backslash leaves \n as two characters for bcftools to expand.
	for (const auto& line : lines(bcftools_query(file, "%POS" + format + "\\n", extra))) {
		std::vector<std::string> tok;
		stb.split(line, tok, "\t");
		// With format "\t%REF\t%ALT", the line "500\tA\tC" becomes rows[500] = {"A", "C"}. Records
		// sharing a position overwrite one another, and the last one stays.
		rows[std::stoi(tok[0])] = std::vector<std::string>(tok.begin() + 1, tok.end());
	}
	return rows;
}

// Runs of blanks count as one separator, so empty fields never appear.
std::vector<std::string> fields(const std::string& line) {
	std::vector<std::string> out;
	std::istringstream s(line);
	std::string f;
	while (s >> f) out.push_back(f);
	return out;
}

// Looks at characters 0 and 2, which assumes one-character alleles: "0|1" gives 1, "1/1" gives 2,
// "./." gives 0. The size test covers haploid "1".
int alt_count(const std::string& gt) { return (gt[0] == '1') + (gt.size() > 2 && gt[2] == '1'); }

simulated simulate(const scratch_dir& dir, const std::string& options, const std::string& name) {
	simulated sim;
	sim.prefix = dir.path(name);
	// Assigns only the result part of sim, so the prefix set above survives. The file paths are
	// filled in even when the run failed.
	static_cast<result&>(sim) =
		shell("'" + program_path("vestrix_simulate") + "' --output " + sim.prefix + " " + options);
	sim.reference = sim.prefix + ".reference.bcf";
	sim.target = sim.prefix + ".target.bcf";
	sim.truth = sim.prefix + ".truth.bcf";
	sim.map = sim.prefix + ".gmap.txt";
	sim.samples = sim.prefix + ".samples.txt";
	return sim;
}

void expect_refusal(const std::string& program, const std::vector<std::string>& args, const std::string& message,
					const std::vector<std::string>& unchanged) {
	std::vector<std::string> before;
	for (const std::string& file : unchanged) before.push_back(read_file(file));
	result r = run(program, args);
	EXPECT_EQ(r.exit_code, 1) << r.out;
	// Colour codes are removed first because they sit between "ERROR: " and the message.
	EXPECT_TRUE(has(strip_ansi(r.out), "ERROR: " + message)) << r.out;
	for (size_t i = 0; i < unchanged.size(); i++) EXPECT_EQ(read_file(unchanged[i]), before[i]) << unchanged[i];
}

result phase(const simulated& sim, const std::string& output, const phase_options& options) {
	std::vector<std::string> args = {"--input", sim.target, "--reference", sim.reference};
	if (options.with_map) args.insert(args.end(), {"--map", sim.map});
	args.insert(args.end(), {"--input-region", options.input_region, "--output-region",
							 options.output_region.empty() ? options.input_region : options.output_region,
							 "--output", output});
	// Extra arguments go last, after the input, regions and output set here.
	args.insert(args.end(), options.extra.begin(), options.extra.end());
	return run("VESTRIX_phase", args);
}

}  // namespace e2e
