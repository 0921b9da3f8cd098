#ifndef VESTRIX_TESTS_CHUNK_FIXTURE_H
#define VESTRIX_TESTS_CHUNK_FIXTURE_H

// Hand-made phased chunk files: a header as the phasing program writes it and
// one biallelic record per site with its buffer flag and packed HS values.

#include <string>
#include <vector>

struct chunk_site {
	int pos;
	std::string buf;  // INFO/BUF text; empty: no BUF field
	std::vector<std::string> hs;  // one FORMAT/HS text per sample; empty: no HS field
};

struct chunk_file {
	std::vector<std::string> samples{"S1", "S2"};
	std::vector<int> ploidy{2, 2};
	std::string nmain = "2";  // empty: no ##NMAIN line
	std::string fploidy = "2";  // empty: no ##FPLOIDY line
	std::string contig = "chr1";
	std::vector<chunk_site> sites;

	// Sites from..to (inclusive) with the same flag and HS values.
	chunk_file& add(int from, int to, const std::string& buf, const std::vector<std::string>& hs);
	std::string vcf_text() const;
};

#endif
