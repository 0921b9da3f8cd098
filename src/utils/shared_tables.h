#ifndef VESTRIX_SHARED_TABLES_H
#define VESTRIX_SHARED_TABLES_H

#include <map>
#include <string>

// Ploidy text of the samples file to its number.
extern const std::map<std::string, int> mapPloidy;
// Ploidy code of a file (2, 1, -2) to its description.
extern const std::map<int, std::string> fploidy_to_msg;
// unphred[i] = 10^(-i/10) to seven significant digits, i in 0..255.
extern const float unphred[256];
// The same seven-digit decimals in double precision.
extern const double unphred_double[256];

#endif
