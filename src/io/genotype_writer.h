#ifndef VESTRIX_GENOTYPE_WRITER_H
#define VESTRIX_GENOTYPE_WRITER_H

#include "genotype_set.h"
#include "haplotype_set.h"
#include "variant_map.h"

#include <string>

// Writes the phased chunk file: one record per variant of the run with INFO
// RAF/AF/INFO/BUF and per sample GT, DS, GP and the packed sampled haplotypes HS.
class genotype_writer {
public:
	const haplotype_set& H;
	const genotype_set& G;
	const variant_map& V;

	genotype_writer(const haplotype_set& H, const genotype_set& G, const variant_map& V);
	~genotype_writer();

	// threads: the run's --thread; they encode the records and compress the file.
	void writeGenotypes(std::string output, int output_start, int output_stop, int nmain, int threads) const;

private:
	class site_encoder;
};

#endif
