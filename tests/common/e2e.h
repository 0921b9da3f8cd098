#ifndef VESTRIX_TESTS_E2E_H
#define VESTRIX_TESTS_E2E_H

// Harness for end-to-end tests: runs a built program (or a shell command),
// captures standard output, standard error and the exit code, and makes
// small VCF/BCF fixtures with bcftools in a scratch folder.

#include <string>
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

// Writes VCF text into dir as <name> through bcftools view (mode from the
// name: .bcf, .vcf.gz or .vcf) and indexes it (CSI) unless index is false.
// Fails the calling test through ADD_FAILURE on a bcftools error.
std::string make_vcf(const scratch_dir& dir, const std::string& name, const std::string& vcf_text,
					 bool index = true);

// "bcftools query -f FORMAT file" output (fails the test on a bcftools error).
std::string bcftools_query(const std::string& file, const std::string& format, const std::string& extra = "");

}  // namespace e2e

#endif
