#include "stater.h"

#include "input_file.h"
#include "output_file.h"
#include "string_utils.h"
#include "verbose.h"

void stater::readInputList(const std::string& list, std::vector<std::string>& files,
						   std::vector<std::string>& regions) {
	input_file fd(list);
	// An unreadable list would otherwise pass for an empty one and give empty tables.
	if (fd.fail_to_open()) vrb.error("Impossible to open input file [" + list + "]");
	std::string buffer;
	std::vector<std::string> tokens;
	for (int n = 1; std::getline(fd, buffer); n++) {
		int count = stb.split(buffer, tokens);
		if (count == 1 && !tokens[0].empty())
			vrb.error("Line " + stb.str(n) + " of [" + list + "] has no chromosome column: each line names a "
					  "chromosome (column 1) and a VCF/BCF file (column 2)");
		if (count < 2) continue;
		regions.push_back(tokens[0]);
		files.push_back(tokens[1]);
	}
	// A decompression failure ends the reading like the end of the file but leaves the stream bad.
	if (fd.bad()) vrb.error("Impossible to read input file [" + list + "]");
	fd.close();
	// Empty tables would pass for the statistics of nothing.
	if (files.empty()) vrb.error("No VCF/BCF file listed in [" + list + "]");
}

void stater::writeVariantStats(const std::string& filename) {
	output_file fd(filename);
	if (fd.fail_to_open()) vrb.error("Impossible to create output file [" + filename + "]");
	for (size_t v = 0; v < var_chr.size(); v++) {
		double af = var_af[v];
		double maf = (1.0 - af < af) ? 1.0 - af : af;
		fd << var_chr[v] << "\t" << var_pos[v] - 1 << "\t" << var_pos[v] << "\t" << var_id[v] << "\t" << var_ref[v]
		   << "\t" << var_alt[v] << "\t" << stb.str(af, 5) << "\t" << stb.str(maf, 5) << "\t"
		   << stb.str(var_info[v], 5) << "\t" << stb.str(var_conf[v], 5) << "\n";
	}
	close_written_file(fd, filename);
}

void stater::writeSampleStats(const std::string& filename) {
	output_file fd(filename);
	if (fd.fail_to_open()) vrb.error("Impossible to create output file [" + filename + "]");
	for (size_t i = 0; i < spl_names.size(); i++)
		fd << spl_names[i] << "\t" << stb.str(spl_conf[i], 5) << "\t" << stb.str(spl_conf_maf[i], 5) << "\n";
	close_written_file(fd, filename);
}
