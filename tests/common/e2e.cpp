#include "e2e.h"

#include "input_file.h"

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

std::string program_path(const std::string& name) {
	if (!name.empty() && name[0] == '/') return name;
	return std::string(VESTRIX_BIN_DIR) + "/" + name;
}

static std::string slurp(const std::string& path) {
	std::ifstream f(path, std::ios::binary);
	std::ostringstream s;
	s << f.rdbuf();
	return s.str();
}

static result run_argv(const std::vector<std::string>& argv) {
	result r;
	char out_tpl[] = "/tmp/vestrix_out_XXXXXX";
	char err_tpl[] = "/tmp/vestrix_err_XXXXXX";
	int out_fd = mkstemp(out_tpl), err_fd = mkstemp(err_tpl);
	pid_t pid = fork();
	if (pid == 0) {
		int null_fd = open("/dev/null", O_RDONLY);
		dup2(null_fd, 0);
		dup2(out_fd, 1);
		dup2(err_fd, 2);
		std::vector<char*> cargv;
		for (const auto& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
		cargv.push_back(nullptr);
		execv(cargv[0], cargv.data());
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
	std::vector<char> buf(tpl.begin(), tpl.end());
	buf.push_back('\0');
	dir = mkdtemp(buf.data());
}

scratch_dir::~scratch_dir() {
	if (getenv("VESTRIX_KEEP_TEST_FILES")) return;
	shell("rm -rf '" + dir + "'");
}

void write_file(const std::string& path, const std::string& text) {
	std::ofstream f(path, std::ios::binary);
	f << text;
}

bool file_exists(const std::string& path) {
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

}  // namespace e2e
