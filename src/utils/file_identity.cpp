#include "file_identity.h"

#include "verbose.h"

#include <sys/stat.h>

bool same_file(const std::string& a, const std::string& b) {
	struct stat sa, sb;
	if (a.empty() || b.empty()) return false;
	if (stat(a.c_str(), &sa) != 0 || stat(b.c_str(), &sb) != 0) return false;
	return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool readable_twice(const std::string& path) {
	struct stat st;
	return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

static std::string shown(const named_file& f) {
	if (f.option.rfind("--", 0) == 0 || f.option.find(' ') != std::string::npos) return f.option + " [" + f.path + "]";
	return "--" + f.option + " [" + f.path + "]";
}

void refuse_outputs_naming_inputs(const std::vector<named_file>& outputs, const std::vector<named_file>& inputs) {
	for (const named_file& out : outputs)
		for (const named_file& in : inputs)
			if (same_file(out.path, in.path))
				vrb.error(shown(out) + " is the same file as " + shown(in) +
						  ": refused, the run would overwrite its own input");
}
