#ifndef VESTRIX_LIGATER_H
#define VESTRIX_LIGATER_H

// Joins the phased chunk files of one chromosome into one ligated file,
// keeping each diploid sample's sampled haplotypes in one orientation.

#include "ploidy_check.h"

#include <boost/program_options.hpp>
#include <htslib/synced_bcf_reader.h>
#include <htslib/vcf.h>

class vcf_output;

#include <cstdint>
#include <string>
#include <vector>

namespace bpo = boost::program_options;

class ligater {
public:
	bpo::options_description descriptions;
	bpo::variables_map options;

	int nfiles;
	std::vector<std::string> filenames;
	// Per file: 0 unseen, 1 leading buffer, 2 trailing buffer, 3 body, 4 finished.
	std::vector<unsigned char> overlap_states;
	std::vector<int> previous_files;

	int nmain;
	int nsamples;
	std::vector<std::string> sample_names;

	// Bit j + d * nmain: iteration j of diploid sample d is written swapped.
	std::vector<bool> switch_flags;
	// Per diploid sample: bit 2j set when iteration j is swapped (kept in step
	// with switch_flags by update_switching).
	std::vector<uint32_t> swap_masks;
	// Per (d, j): same-orientation then swapped-orientation mismatch counts.
	std::vector<int> distances;
	// htslib-managed buffers (realloc'd by bcf_get_format_int32).
	int32_t* body_hs;
	int32_t* buffer_hs;
	int body_hs_size;
	int buffer_hs_size;
	// GT of each record, to hold it against the samples' ploidy.
	int32_t* record_gt;
	int record_gt_size;

	int fploidy;
	ploidy_origin fploidy_origin;
	std::vector<int> ploidy;
	int n_haploid;
	int n_diploid;
	int max_ploidy;
	std::vector<int> diploid_index;

	ligater();
	~ligater();

	// Run method and its steps.
	void ligate(std::vector<std::string>& args);
	void declare_options();
	void parse_command_line(std::vector<std::string>& args);
	void check_options();
	void verbose_files();
	void verbose_options();
	void read_files_and_initialise();
	void ligate();
	void write_files_and_finalise();

	// Set-up of the ligation.
	bcf_srs_t* open_chunk_files();
	void check_files_consistency(bcf_srs_t* sr);
	void set_ploidies(bcf_srs_t* sr);
	void set_main_iterations(bcf_srs_t* sr);
	void stop_on_read_error(bcf_srs_t* sr);

	// Per record.
	// f: the chunk file the record comes from, for the messages.
	void update_distances_and_write_record(vcf_output& out, bcf_hdr_t* hdr, bcf1_t* r_buffer, bcf1_t* r_body,
										   int f_body);
	void write_record(vcf_output& out, bcf_hdr_t* hdr, bcf1_t* record, int f);
	void read_hs(bcf_hdr_t* hdr, bcf1_t* record, int32_t** values, int* size);
	// Fatal when a sample's GT in file f's record shows another ploidy than its own.
	void check_ploidies(int f, const bcf_hdr_t* hdr, bcf1_t* record);
	void add_distances(const int32_t* buffer, const int32_t* body);
	int update_switching();
	void updateHS(int32_t* values);
};

#endif
