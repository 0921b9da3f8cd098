/*
 * Decides whether two paths lead to one file and ends the run when an output would land on an
 * input, an index, another output or standard output. Files that exist are compared by device and
 * inode, those still to be created by the path would_be_path works out. The refuse functions apply
 * these tests to lists of named files and report the first clash through vrb.error. They open
 * nothing themselves.
 */
#include "file_identity.h"

#include "verbose.h"

#include <climits>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

bool same_file(const std::string& a, const std::string& b) {
	struct stat sa, sb;
	if (a.empty() || b.empty()) return false;
	if (stat(a.c_str(), &sa) != 0 || stat(b.c_str(), &sb) != 0) return false;
	return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

static std::string folder_of(const std::string& path) {
	size_t slash = path.find_last_of('/');
	// A bare name lies in the current folder, and "/x" in the root, where cutting at the slash
	// would leave an empty path.
	if (slash == std::string::npos) return ".";
	return slash == 0 ? "/" : path.substr(0, slash);
}

std::string would_be_path(const std::string& path) {
	std::string p = path;
	// A link whose target does not exist yet creates that target when written.
	for (int hops = 0; hops < 40; hops++) {
		struct stat st;
		// lstat looks at the link itself, where stat would follow it. The first step that is
		// missing or is no link ends the walk.
		if (p.empty() || lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) break;
		char target[PATH_MAX];
		ssize_t n = readlink(p.c_str(), target, sizeof(target) - 1);
		// readlink adds no terminator, so one byte of the buffer was kept for it.
		if (n <= 0) break;
		target[n] = '\0';
		// A relative target starts from the link's own folder: out/a.bcf pointing to b.bcf gives
		// out/b.bcf.
		p = target[0] == '/' ? std::string(target) : folder_of(p) + "/" + target;
	}
	size_t slash = p.find_last_of('/');
	std::string name = slash == std::string::npos ? p : p.substr(slash + 1);
	if (name.empty() || name == "." || name == "..") return "";
	// realpath fails on a missing file, so only the folder goes through it and the name is added
	// after. It allocates the result, freed below.
	char* real = realpath(folder_of(p).c_str(), nullptr);
	if (!real) return "";
	std::string folder = real;
	free(real);
	return (folder == "/" ? "" : folder) + "/" + name;
}

static bool is_null_device(const struct stat& st) {
	struct stat null_device;
	// Compared by device number, so another node of the null device counts too.
	return S_ISCHR(st.st_mode) && stat("/dev/null", &null_device) == 0 && S_ISCHR(null_device.st_mode) &&
		   st.st_rdev == null_device.st_rdev;
}

bool same_written_file(const std::string& a, const std::string& b) {
	struct stat sa, sb;
	bool a_exists = !a.empty() && stat(a.c_str(), &sa) == 0, b_exists = !b.empty() && stat(b.c_str(), &sb) == 0;
	if (a_exists && b_exists)
		return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino && !is_null_device(sa);
	// stat follows links, so here one path reaches a file and the other reaches none: they cannot
	// be one file.
	if (a_exists || b_exists) return false;
	std::string wa = would_be_path(a);
	return !wa.empty() && wa == would_be_path(b);
}

bool is_standard_output(const std::string& path) {
	if (path == "-") return true;
	struct stat sp, so;
	if (path.empty() || stat(path.c_str(), &sp) != 0 || fstat(STDOUT_FILENO, &so) != 0) return false;
	return sp.st_dev == so.st_dev && sp.st_ino == so.st_ino && !is_null_device(sp);
}

bool is_special_file(const std::string& name) {
	struct stat st;
	return stat(name.c_str(), &st) == 0 && !S_ISREG(st.st_mode);
}

bool readable_twice(const std::string& path) {
	struct stat st;
	return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// "--input" for an option's name, a label ("--input list, line 3") as it is.
static std::string label(const named_file& f) {
	// The space test also keeps labels built by index_files_of, such as "the index of --input",
	// from getting dashes in front.
	if (f.option.rfind("--", 0) == 0 || f.option.find(' ') != std::string::npos) return f.option;
	return "--" + f.option;
}

static std::string shown(const named_file& f) { return label(f) + " [" + f.path + "]"; }

std::vector<named_file> index_files_of(const std::vector<named_file>& inputs) {
	std::vector<named_file> indexes;
	for (const named_file& in : inputs)
		if (!in.path.empty())
			for (const char* suffix : {".csi", ".tbi"})
				indexes.push_back({"the index of " + label(in), in.path + suffix});
	return indexes;
}

void refuse_standard_output(const std::vector<named_file>& outputs) {
	for (const named_file& out : outputs)
		if (is_standard_output(out.path))
			vrb.error(shown(out) + " is standard output: refused, the program prints its log on standard output");
}

static void refuse_overwritten_inputs(const std::vector<named_file>& outputs, const std::vector<named_file>& inputs,
									  bool (*same)(const std::string&, const std::string&)) {
	for (const named_file& out : outputs)
		for (const named_file& in : inputs)
			if (same(out.path, in.path))
				vrb.error(shown(out) + " is the same file as " + shown(in) +
						  ": refused, the run would overwrite its own input");
}

void refuse_outputs_naming_inputs(const std::vector<named_file>& outputs, const std::vector<named_file>& inputs) {
	// An input that does not exist yet has nothing to overwrite, so existing files are enough
	// here.
	refuse_overwritten_inputs(outputs, inputs, same_file);
}

void refuse_outputs_naming_indexes(const std::vector<named_file>& outputs, const std::vector<named_file>& indexes) {
	// An output written where no index is yet becomes the index the next reader loads.
	refuse_overwritten_inputs(outputs, indexes, same_written_file);
}

void refuse_outputs_naming_one_file(const std::vector<named_file>& outputs) {
	// Each pair is compared once, and the message names the later output first.
	for (size_t j = 1; j < outputs.size(); j++)
		for (size_t i = 0; i < j; i++)
			if (same_written_file(outputs[i].path, outputs[j].path))
				vrb.error(shown(outputs[j]) + " is the same file as " + shown(outputs[i]) +
						  ": refused, the run would write two outputs into one file");
}
