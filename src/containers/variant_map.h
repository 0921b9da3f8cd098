#ifndef VESTRIX_VARIANT_MAP_H
#define VESTRIX_VARIANT_MAP_H

#include "variant.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

class gmap_reader;

// The run's variants in file order (owning) and by position.
class variant_map {
public:
	std::vector<variant*> vec_pos;
	std::multimap<int, variant*> map_pos;  // equal positions stay in push order

	variant_map();
	~variant_map();
	variant_map(const variant_map&) = delete;
	variant_map& operator=(const variant_map&) = delete;

	void push(variant* v);
	uint64_t size() const { return vec_pos.size(); }
	variant* getByIndex(int i) const { return vec_pos[i]; }
	std::vector<variant*> getByPos(int bp) const;
	std::vector<variant*> getByRef(int bp, const std::string& ref, const std::string& alt) const;
	int length() const;
	double lengthcM() const;

	// Defined beside the reader (src/io), so that the containers need not
	// include it: the points alone are read here.
	void setGeneticMap(const gmap_reader& gmap);
	void setGeneticMap(const std::vector<int>& pos_bp, const std::vector<double>& pos_cM);
	void setGeneticMap();
	int setCentiMorgan(const std::vector<int>& pos_bp, const std::vector<double>& pos_cM);
	int interpolateCentiMorgan(const std::vector<int>& pos_bp, const std::vector<double>& pos_cM);
};

#endif
