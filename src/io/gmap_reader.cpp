/*
 * Loads a three-column genetic map into two parallel arrays, where the same index in pos_bp and
 * pos_cM gives one point, and gathers the distinct chromosome names on the way. The file must be
 * read before namesContig or setGeneticMap is called, since an unfilled reader matches no contig
 * and has no points to pass on.
 */
#include "gmap_reader.h"

#include "contig_names.h"
#include "input_file.h"
#include "string_utils.h"
#include "timer.h"
#include "variant_map.h"
#include "verbose.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

gmap_reader::gmap_reader() {}

gmap_reader::~gmap_reader() {
	pos_bp.clear();
	pos_cM.clear();
}

bool gmap_reader::namesContig(const std::string& contig) const {
	for (const std::string& name : contigs)
		if (same_contig(name, contig)) return true;
	return false;
}

void gmap_reader::readGeneticMapFile(std::string fmap) {
	tac.mark();
	input_file fd_gmap(fmap);
	if (fd_gmap.fail_to_open()) vrb.error("Cannot open genetic map file");
	std::string buffer;
	std::vector<std::string> tokens;
	std::getline(fd_gmap, buffer);  // header, whatever it holds
	int n = 0;
	int prev_bp = 0;
	double prev_cM = 0.0;
	while (std::getline(fd_gmap, buffer)) {
		int ncol = stb.split(buffer, tokens);
		if (ncol != 3)
			vrb.error("Parsing line " + stb.str(n) + " : incorrect number of columns, observed: " + stb.str(ncol) +
					  " expected: 3");
		int bp = (int)strtol(tokens[0].c_str(), NULL, 10);
		double cM = strtod(tokens[2].c_str(), NULL);
		// NaN would slip through the order test below and infinity would spoil every distance.
		if (!std::isfinite(cM))
			vrb.error("Parsing line " + stb.str(n) + " : genetic position [" + excerpt(tokens[2]) +
					  "] is not a finite number in genetic map file [" + fmap + "]");
		// Equal neighbours pass, only a step back is refused. Both previous values start at 0, so
		// a first point at -1 cM is refused too.
		if (bp < prev_bp || cM < prev_cM)
			vrb.error("Wrong order in your genetic map file " + stb.str(prev_bp) + "bp / " + stb.str(prev_cM, 5) + "cM > " +
					  stb.str(bp) + "bp / " + stb.str(cM, 5) + "cM");
		// Comparing with the last name first spares the full search while the chromosome stays the
		// same.
		if (contigs.empty() || tokens[1] != contigs.back())
			if (std::find(contigs.begin(), contigs.end(), tokens[1]) == contigs.end()) contigs.push_back(tokens[1]);
		pos_bp.push_back(bp);
		pos_cM.push_back(cM);
		n++;
		prev_bp = bp;
		prev_cM = cM;
	}
	// A damaged compressed file ends the loop like the end of the file does.
	if (fd_gmap.bad()) vrb.error("Failed to read genetic map file [" + fmap + "]");
	fd_gmap.close();
	if (n == 0) vrb.error("No genetic position found in genetic map file [" + fmap + "]");
	// Positions never decrease, so equal ends mean that all points share one position.
	if (pos_bp.back() == pos_bp.front())
		vrb.error("Genetic map file [" + fmap +
				  "] needs points at two different positions at least to give a recombination rate");
	vrb.bullet("GMAP parsing [n=" + stb.str(n) + "] (" + stb.str(tac.seconds_since_mark(), 2) + "s)");
}

void variant_map::setGeneticMap(const gmap_reader& gmap) { setGeneticMap(gmap.pos_bp, gmap.pos_cM); }
