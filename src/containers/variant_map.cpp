/*
 * Keeps the variants in push order and indexes the same objects by position, then gives each a
 * genetic position in cM. With map points, variants lying exactly on a point take its value first,
 * and the rest are interpolated or extrapolated in one pass that needs variants and points in
 * ascending position. Without a map, cM grows by 1 per million bases from the first variant.
 */
#include "variant_map.h"

#include "string_utils.h"
#include "timer.h"
#include "verbose.h"

static const std::string no_variant_message =
	"No variant in common between reference and target panel. This can indicate a problem in the input files or "
	"during the parsing.";

variant_map::variant_map() {}

variant_map::~variant_map() {
	// Only vec_pos is walked, as map_pos holds the same pointers. A variant must therefore be
	// pushed once only, and not be deleted elsewhere.
	for (variant* v : vec_pos) delete v;
	vec_pos.clear();
	map_pos.clear();
}

void variant_map::push(variant* v) {
	vec_pos.push_back(v);
	map_pos.insert(std::make_pair(v->bp, v));  // multimap inserts after equal keys
}

std::vector<variant*> variant_map::getByPos(int bp) const {
	std::vector<variant*> found;
	auto range = map_pos.equal_range(bp);
	for (auto it = range.first; it != range.second; ++it) found.push_back(it->second);
	return found;
}

std::vector<variant*> variant_map::getByRef(int bp, const std::string& ref, const std::string& alt) const {
	std::vector<variant*> found;
	auto range = map_pos.equal_range(bp);
	for (auto it = range.first; it != range.second; ++it)
		if (it->second->ref == ref && it->second->alt == alt) found.push_back(it->second);
	return found;
}

// Both ends count: positions 100 to 150 give 51. At least one variant is needed.
int variant_map::length() const { return vec_pos.back()->bp - vec_pos.front()->bp + 1; }

double variant_map::lengthcM() const { return vec_pos.back()->cM - vec_pos.front()->cM; }

int variant_map::setCentiMorgan(const std::vector<int>& pos_bp, const std::vector<double>& pos_cM) {
	int assigned = 0;
	for (size_t k = 0; k < pos_bp.size(); k++) {
		auto range = map_pos.equal_range(pos_bp[k]);
		for (auto it = range.first; it != range.second; ++it) {
			// All variants at the position get the value. If the map repeats a position, its last
			// value stays and each assignment is counted.
			it->second->cM = pos_cM[k];
			assigned++;
		}
	}
	return assigned;
}

// One forward pass over the variants and the map points together; variants
// outside the map are extrapolated with the whole-map rate.
int variant_map::interpolateCentiMorgan(const std::vector<int>& pos_bp, const std::vector<double>& pos_cM) {
	const size_t m = pos_bp.size() - 1;
	const size_t n = vec_pos.size();
	double rate = (pos_cM[m] - pos_cM[0]) / (double)(pos_bp[m] - pos_bp[0]);
	int set = 0;
	size_t i = 0;
	for (; i < n && vec_pos[i]->bp < pos_bp[0]; i++, set++)
		vec_pos[i]->cM = pos_cM[0] - (pos_bp[0] - vec_pos[i]->bp) * rate;
	size_t closest_pos = 1;
	for (; i < n; i++) {
		variant* v = vec_pos[i];
		// A cM of -1.0 means not set yet; values from setCentiMorgan are kept and not counted
		// here.
		if (v->cM != -1.0) continue;
		while (closest_pos <= m && pos_bp[closest_pos] < v->bp) closest_pos++;
		if (closest_pos > m) {
			// Positions ascend, so once one variant is past the last point, all the remaining ones
			// are too.
			for (; i < n; i++, set++) vec_pos[i]->cM = pos_cM[m] + (vec_pos[i]->bp - pos_bp[m]) * rate;
			break;
		}
		size_t l = closest_pos;
		// Between points (1000, 1.0) and (3000, 2.0), a variant at 1500 gets 1.0 + 500 * 1.0 /
		// 2000 = 1.25.
		v->cM = pos_cM[l - 1] +
				(v->bp - pos_bp[l - 1]) * (pos_cM[l] - pos_cM[l - 1]) / (pos_bp[l] - pos_bp[l - 1]);
		set++;
	}
	return set;
}

void variant_map::setGeneticMap(const std::vector<int>& pos_bp, const std::vector<double>& pos_cM) {
	tac.mark();
	if (vec_pos.empty()) vrb.error(no_variant_message);
	// The reader refuses such maps already; the guard keeps the rate finite.
	if (pos_bp.empty() || pos_bp.back() == pos_bp.front())
		vrb.error("The genetic map needs at least two points at different positions");
	// Exact matches must come first, since the interpolation skips what they set.
	int s = setCentiMorgan(pos_bp, pos_cM);
	int i = interpolateCentiMorgan(pos_bp, pos_cM);
	vrb.bullet("cM interpolation [s=" + stb.str(s) + " / i=" + stb.str(i) + "] (" + stb.str(tac.seconds_since_mark(), 2) +
			   "s)");
}

void variant_map::setGeneticMap() {
	tac.mark();
	if (vec_pos.empty()) vrb.error(no_variant_message);
	for (variant* v : vec_pos) v->cM = v->bp / 1000000.0;
	// Copied before the loop, which sets the first variant to 0 at once and would otherwise shift
	// the others by nothing.
	double c0 = vec_pos.front()->cM;
	for (variant* v : vec_pos) v->cM -= c0;
	vrb.bullet("cM constant [1cM=1Mb] (" + stb.str(tac.seconds_since_mark(), 2) + "s)");
}
