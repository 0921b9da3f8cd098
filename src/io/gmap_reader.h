#ifndef VESTRIX_GMAP_READER_H
#define VESTRIX_GMAP_READER_H

#include <string>
#include <vector>

// Genetic map points (bp, cM), both non-decreasing, in file order.
class gmap_reader {
public:
	std::vector<int> pos_bp;
	std::vector<double> pos_cM;
	// The chromosome column's names, each once, in file order: a map of
	// another chromosome would give every distance wrong without a word.
	std::vector<std::string> contigs;

	gmap_reader();
	~gmap_reader();

	void readGeneticMapFile(std::string fmap);
	// True when the chromosome column names contig ("chr20" and "20" as one).
	bool namesContig(const std::string& contig) const;
};

#endif
