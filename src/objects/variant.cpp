/*
 * Builds a site's record from given fields and joins four into a label.
 */
#include "variant.h"

// Counts must be non-negative: the casts would wrap -1 to a huge value.
variant::variant(const std::string& chr, int bp, const std::string& id, const std::string& ref,
				 const std::string& alt, int idx, int cref, int calt)
	: chr(chr), bp(bp), id(id), ref(ref), alt(alt), idx(idx), cref((unsigned int)cref), calt((unsigned int)calt),
	  cM(-1.0) {}

variant::~variant() {}

std::string variant::toString() const { return chr + ":" + std::to_string(bp) + "_" + ref + "_" + alt; }
