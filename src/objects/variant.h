#ifndef VESTRIX_VARIANT_H
#define VESTRIX_VARIANT_H

#include <string>

// One kept biallelic site of the reference panel inside the input region.
class variant {
public:
	std::string chr;
	int bp;  // 1-based
	std::string id;
	std::string ref;
	std::string alt;
	int idx;  // place in the variant map, file order
	unsigned int cref;  // panel haplotypes carrying REF (a missing allele counts as REF)
	unsigned int calt;  // panel haplotypes carrying ALT
	double cM;  // -1.0 until the genetic-map step

	variant(const std::string& chr, int bp, const std::string& id, const std::string& ref, const std::string& alt,
			int idx, int cref, int calt);
	~variant();

	unsigned int getMAC() const { return cref < calt ? cref : calt; }
	bool isSingleton() const { return calt == 1 || cref == 1; }
	bool isMonomorphic() const { return calt == 0 || cref == 0; }
	// chr:bp_ref_alt, the site form of messages.
	std::string toString() const;
};

#endif
