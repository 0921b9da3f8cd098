#ifndef VESTRIX_TESTS_PHASE_FIXTURES_H
#define VESTRIX_TESTS_PHASE_FIXTURES_H

// Small VCF texts for the phasing program's reader tests.

#include <string>
#include <vector>

namespace phase_fixtures {

// A VCF on chr20 declaring GT, PL, GL and DP; each row is written with single
// blanks between its columns (CHROM to the last sample; no FORMAT without samples), turned into tabs here.
inline std::string vcf_text(const std::vector<std::string>& samples, const std::vector<std::string>& rows) {
	std::string text =
		"##fileformat=VCFv4.2\n"
		"##contig=<ID=chr20,length=10000000>\n"
		"##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">\n"
		"##FORMAT=<ID=PL,Number=G,Type=Integer,Description=\"Phred-scaled likelihoods\">\n"
		"##FORMAT=<ID=GL,Number=G,Type=Float,Description=\"Log10 likelihoods\">\n"
		"##FORMAT=<ID=DP,Number=1,Type=Integer,Description=\"Depth\">\n"
		"#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO";
	if (!samples.empty()) text += "\tFORMAT";
	for (const std::string& s : samples) text += "\t" + s;
	text += "\n";
	for (std::string row : rows) {
		for (char& c : row)
			if (c == ' ') c = '\t';
		text += row + "\n";
	}
	return text;
}

// Escapes a literal message for the regular expressions of death tests.
inline std::string literal(const std::string& text) {
	std::string out;
	for (char c : text) {
		if (std::string("\\^$.|?*+()[]{}").find(c) != std::string::npos) out += '\\';
		out += c;
	}
	return out;
}

}  // namespace phase_fixtures

#endif
