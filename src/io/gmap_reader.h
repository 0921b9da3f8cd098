#ifndef VESTRIX_GMAP_READER_H
#define VESTRIX_GMAP_READER_H

#include <string>
#include <vector>

// Genetic map points (bp, cM), both non-decreasing, in file order.
class gmap_reader {
public:
	std::vector<int> pos_bp;
	std::vector<double> pos_cM;

	gmap_reader();
	~gmap_reader();

	void readGeneticMapFile(std::string fmap);
};

#endif
