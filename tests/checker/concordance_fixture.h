#ifndef VESTRIX_TESTS_CONCORDANCE_FIXTURE_H
#define VESTRIX_TESTS_CONCORDANCE_FIXTURE_H

// Small helpers for the concordance tests: VCF text from compact rows,
// report parsing, and reference statistics computed from a list of the
// genotypes a test expects to be compared.

#include "e2e.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

namespace conc {

// Header lines (without "##fileformat") and space-separated records, with
// the given FORMAT samples; spaces in records become tabs.
inline std::string vcf(const std::vector<std::string>& meta, const std::vector<std::string>& samples,
					   const std::vector<std::string>& records) {
	std::string text = "##fileformat=VCFv4.2\n##contig=<ID=chr20,length=100000>\n";
	for (const auto& m : meta) text += m + "\n";
	text += "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO";
	if (!samples.empty()) text += "\tFORMAT";
	for (const auto& s : samples) text += "\t" + s;
	text += "\n";
	for (std::string r : records) {
		for (char& c : r)
			if (c == ' ') c = '\t';
		text += r + "\n";
	}
	return text;
}

const std::string PL_HDR = "##FORMAT=<ID=PL,Number=G,Type=Integer,Description=\"PL\">";
const std::string DP_HDR = "##FORMAT=<ID=DP,Number=1,Type=Integer,Description=\"DP\">";
const std::string GT_HDR = "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"GT\">";
const std::string DS_HDR = "##FORMAT=<ID=DS,Number=A,Type=Float,Description=\"DS\">";
const std::string GP_HDR = "##FORMAT=<ID=GP,Number=G,Type=Float,Description=\"GP\">";
const std::string AF_HDR = "##INFO=<ID=AF,Number=A,Type=Float,Description=\"AF\">";
const std::string AN_HDR = "##INFO=<ID=AN,Number=1,Type=Integer,Description=\"AN\">";
const std::string AC_HDR = "##INFO=<ID=AC,Number=A,Type=Integer,Description=\"AC\">";

using e2e::fields;

// Lines of a report whose first field is tag (or any line when tag is empty)
// and whose field at column col equals value.
inline std::vector<std::string> row(const std::string& report, const std::string& tag, size_t col,
									const std::string& value) {
	for (const auto& line : e2e::lines(e2e::read_file(report))) {
		std::vector<std::string> f = fields(line);
		if (f.size() > col && (tag.empty() || f[0] == tag) && f[col] == value) return f;
	}
	ADD_FAILURE() << "no row " << tag << " with " << value << " in " << report;
	return {};
}

// One genotype a test expects to be compared.
struct compared {
	std::string sample;
	int pos;
	bool snp;
	int bin;
	int t, b;
	float ds;
	float af;
	float g;  // largest imputed probability
};

inline double pearson(const std::vector<std::pair<double, double>>& xy) {
	double n = xy.size(), mx = 0, my = 0;
	for (auto& p : xy) mx += p.first, my += p.second;
	mx /= n;
	my /= n;
	double sxy = 0, sxx = 0, syy = 0;
	for (auto& p : xy) {
		sxy += (p.first - mx) * (p.second - my);
		sxx += (p.first - mx) * (p.first - mx);
		syy += (p.second - my) * (p.second - my);
	}
	return sxy / std::sqrt(sxx * syy);
}

// Aggregates of a subset of the expected genotypes.
struct expected {
	std::vector<uint64_t> T = std::vector<uint64_t>(3, 0), M = std::vector<uint64_t>(3, 0);
	std::vector<std::pair<double, double>> gt, ds;
	double af_sum = 0;
	uint64_t n = 0;

	template <class Pred> expected(const std::vector<compared>& all, Pred keep) {
		for (const auto& c : all) {
			if (!keep(c)) continue;
			T[c.t]++;
			M[c.t] += (c.b != c.t);
			gt.emplace_back(c.b, c.t);
			ds.emplace_back(c.ds, c.t);
			af_sum += c.af;
			n++;
		}
	}
	double rate(int c) const { return T[c] ? 100.0 * M[c] / T[c] : 0.0; }
	double r2_gt() const { return n ? std::pow(pearson(gt), 2) : 0.0; }
	double r2_ds() const { return n ? std::pow(pearson(ds), 2) : 0.0; }
	double mean_af() const { return n ? af_sum / n : 0.0; }
};

// A printed number against its expected value; NaN must print as NaN.
inline void expect_number(const std::string& printed, double value, double tolerance) {
	SCOPED_TRACE(printed);
	if (std::isnan(value)) {
		EXPECT_NE(printed.find("nan"), std::string::npos);
		return;
	}
	EXPECT_NEAR(std::stod(printed), value, tolerance);
}

}  // namespace conc

#endif
