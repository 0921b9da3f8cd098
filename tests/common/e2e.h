#ifndef VESTRIX_TESTS_E2E_H
#define VESTRIX_TESTS_E2E_H

// Harness for end-to-end tests: runs a built program (or a shell command),
// captures standard output, standard error and the exit code, and makes
// small VCF/BCF fixtures with bcftools in a scratch folder.

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace e2e {

struct result {
	int exit_code = -1;
	std::string out;
	std::string err;
};

// Absolute path of a built program, e.g. program_path("VESTRIX_chunk").
std::string program_path(const std::string& name);

// Runs a built program by name (or an absolute path) with the given arguments.
result run(const std::string& program, const std::vector<std::string>& args);

// Runs a command through /bin/sh -c.
result shell(const std::string& command);

// A fresh folder removed when the object dies (kept if VESTRIX_KEEP_TEST_FILES is set).
class scratch_dir {
public:
	scratch_dir();
	~scratch_dir();
	scratch_dir(const scratch_dir&) = delete;
	scratch_dir& operator=(const scratch_dir&) = delete;
	std::string path(const std::string& name) const { return dir + "/" + name; }
	std::string dir;
};

void write_file(const std::string& path, const std::string& text);
bool file_exists(const std::string& path);
// Whole content; .gz and .bz2 files are decompressed.
std::string read_file(const std::string& path);
std::vector<std::string> lines(const std::string& text);
std::string strip_ansi(const std::string& text);
// True when text contains part.
inline bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Writes VCF text into dir as <name> through bcftools view (mode from the
// name: .bcf, .vcf.gz or .vcf) and indexes it (CSI) unless index is false.
// Fails the calling test through ADD_FAILURE on a bcftools error.
std::string make_vcf(const scratch_dir& dir, const std::string& name, const std::string& vcf_text,
					 bool index = true);

// "bcftools query -f FORMAT file" output (fails the test on a bcftools error).
std::string bcftools_query(const std::string& file, const std::string& format, const std::string& extra = "");

// "bcftools query -f '%POS<format>\n'" rows by position: the tab-separated
// fields after POS, so format should put a \t before each field.
std::map<int, std::vector<std::string>> query_rows(const std::string& file, const std::string& format,
												   const std::string& extra = "");

// Blank-separated fields of a line.
std::vector<std::string> fields(const std::string& line);

// ALT copies in the GT text of a biallelic site ("0|1", "1/1", "1").
int alt_count(const std::string& gt);

// Runs a program whose command line must be refused: exit code 1, "ERROR: "
// followed by message on standard output, and the files of unchanged with the
// same bytes as before the run (failures reported through gtest).
void expect_refusal(const std::string& program, const std::vector<std::string>& args, const std::string& message,
					const std::vector<std::string>& unchanged);

// A data set written by vestrix_simulate, with the run that wrote it.
struct simulated : result {
	std::string prefix, reference, target, truth, map, samples;
};

// Runs vestrix_simulate with the given options (shell words) into dir/<name>.
simulated simulate(const scratch_dir& dir, const std::string& options, const std::string& name = "sim");

// How VESTRIX_phase runs on a simulated data set: the output region is the
// input region when empty, extra arguments come after the others.
struct phase_options {
	phase_options(std::string input, std::string output = "", std::vector<std::string> more = {})
		: input_region(std::move(input)), output_region(std::move(output)), extra(std::move(more)) {}
	std::string input_region, output_region;
	std::vector<std::string> extra;
	bool with_map = true;  // pass the simulated genetic map
};

// VESTRIX_phase on the targets of sim against its panel, written to output.
result phase(const simulated& sim, const std::string& output, const phase_options& options);

}  // namespace e2e

#endif
