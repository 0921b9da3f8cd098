#include "ligater.h"

#include "record_fields.h"
#include "synced_reader_guard.h"
#include "staged_file.h"
#include "vcf_output.h"
#include "memory_guard.h"
#include "ploidy_check.h"
#include "string_utils.h"
#include "timer.h"
#include "verbose.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <iostream>

namespace {

// The value of INFO/BUF, which must be 0 or 1 at a site held by two files.
int read_buffer_flag(const bcf_hdr_t* hdr, bcf1_t* record, const std::string& filename) {
	int32_t* values = nullptr;
	int size = 0;
	int n = get_info_int32(hdr, record, "BUF", &values, &size);
	int flag = (n == 1) ? values[0] : -1;
	free(values);
	if (flag != 0 && flag != 1)
		vrb.error("INFO/BUF must be 0 or 1 at position [" + record_site(hdr, record) + "] in [" + filename + "]");
	return flag;
}

// A line on the screen and in the log, neither title nor bullet.
void plain_line(const std::string& text) {
	if (vrb.to_screen) std::cout << text << std::endl;
	if (vrb.to_log) vrb.log_stream << text << std::endl;
}

}  // namespace

void ligater::ligate() {
	tac.mark();
	vrb.title("Ligating chunks");
	vrb.bullet("Create all file descriptors");
	int nthreads = options["thread"].as<int>();
	bcf_srs_t* sr = open_chunk_files();
	check_files_consistency(sr);
	set_ploidies(sr);
	set_main_iterations(sr);

	std::string output = options["output"].as<std::string>();
	vcf_output out(output);
	if (nthreads > 1) out.compress_with(nthreads);
	bcf_hdr_t* out_hdr = bcf_hdr_dup(bcf_sr_get_header(sr, 0));
	if (!out_hdr) out_of_memory("to copy the header of [" + filenames[0] + "]");
	out.write_header(out_hdr, "Failed to write header to output file");

	int junction = 0;
	long n_written = 0;
	std::vector<int> files;
	synced_reader_guard guard(sr, "");
	while (guard.next_line()) {
		// Before the file that failed drops out of the overlaps.
		stop_on_read_error(sr);
		files.clear();
		for (int f = 0; f < nfiles; f++)
			if (bcf_sr_has_line(sr, f)) {
				files.push_back(f);
				check_ploidies(f, bcf_sr_get_header(sr, f), bcf_sr_get_line(sr, f));
			}
		bcf1_t* first = bcf_sr_get_line(sr, files[0]);
		auto position = [first]() { return stb.str(first->pos + 1); };
		if (files.size() > 2) {
			std::string names;
			for (int f : files) names += (names.empty() ? "[" : ", [") + filenames[f] + "]";
			vrb.error("Too many files overlap at position [" + position() + "] of contig [" +
					  bcf_seqname_safe(bcf_sr_get_header(sr, files[0]), first) + "]: " + names);
		}

		if (files.size() == 1) {
			if (previous_files.empty()) {
				junction++;
				vrb.title("Chunk " + stb.str(junction) + " from position [" + position() + "]");
			}
			write_record(out, out_hdr, first, files[0]);
			for (int f : previous_files) overlap_states[f] = 4;
			overlap_states[files[0]] = 3;
		} else {
			int fa = files[0], fb = files[1];
			bcf1_t* ra = first;
			bcf1_t* rb = bcf_sr_get_line(sr, fb);
			int a = read_buffer_flag(bcf_sr_get_header(sr, fa), ra, filenames[fa]);
			int b = read_buffer_flag(bcf_sr_get_header(sr, fb), rb, filenames[fb]);
			if (a + b == 0) vrb.error("Overlap between chunk specific variants");
			if (a + b == 2) vrb.error("Overlap between buffer-specific variants");
			int f_buf = a ? fa : fb, f_body = a ? fb : fa;
			bcf1_t* r_buf = a ? ra : rb;
			bcf1_t* r_body = a ? rb : ra;
			unsigned char s_buf = overlap_states[f_buf], s_body = overlap_states[f_body];
			if (s_buf == 0 || s_buf == 1) {
				// The later chunk's leading buffer meets the earlier chunk's window.
				update_distances_and_write_record(out, out_hdr, r_buf, r_body, f_body);
				overlap_states[f_buf] = 1;
			} else if (s_buf == 2 || s_buf == 3) {
				// The earlier chunk's trailing buffer meets the later chunk's window:
				// the junction is at the first such site.
				if (!(s_buf == 2 && s_body == 3)) {
					junction++;
					vrb.title("Chunk " + stb.str(junction) + " from position [" + position() + "]");
					vrb.bullet("#switches=" + stb.str(update_switching()));
				}
				write_record(out, out_hdr, r_body, f_body);
				overlap_states[f_buf] = 2;
			} else {
				// A finished file holding buffer records again: a second junction
				// for the same pair would decide on counts already consumed.
				std::string s_a = stb.str((int)(f_buf == fa ? s_buf : 3));
				std::string s_b = stb.str((int)(f_buf == fb ? s_buf : 3));
				vrb.error("Problematic overlapping between chunks): " + s_a + " " + s_b);
			}
			overlap_states[f_body] = 3;
		}
		previous_files = files;
		n_written++;
	}
	stop_on_read_error(sr);

	free(body_hs);
	free(buffer_hs);
	free(record_gt);
	body_hs = buffer_hs = record_gt = nullptr;
	body_hs_size = buffer_hs_size = record_gt_size = 0;
	bcf_hdr_destroy(out_hdr);
	bcf_sr_destroy(sr);
	out.close("Non zero status when closing VCF/BCF file descriptor [" + output + "]");
	if (n_written == 0) vrb.error("No variants to be phased in files");
	// The other chunks would pass for the whole list, as if this one had never been listed.
	for (int f = 0; f < nfiles; f++)
		if (guard.records(f) == 0) vrb.error("Chunk file [" + filenames[f] + "] holds no record");
	vrb.title("Writing completed [L=" + stb.str(n_written) + "] (" + stb.str(tac.seconds_since_mark(), 2) + "s)");

	vrb.title("Creating index");
	// htslib's one-thread pool builds an index about three times slower than no pool.
	if (out.build_index(nthreads > 1 ? nthreads : 0)) plain_line("Index successfully created");
	else if (out.regular())
		vrb.warning("Problem building the index for the output file. Try to build it using tabix/bcftools.");
	out.finish();
	publish_outputs();
}

void ligater::read_hs(bcf_hdr_t* hdr, bcf1_t* record, int32_t** values, int* size) {
	if (nsamples == 0) return;
	int n = get_format_int32(hdr, record, "HS", values, size);
	if (n != nsamples)
		vrb.error("FORMAT/HS must hold one integer per sample at position [" + record_site(hdr, record) + "]");
	// Packed pairs are never negative: a missing value would count as REF everywhere.
	for (int i = 0; i < nsamples; i++)
		if ((*values)[i] < 0)
			vrb.error("FORMAT/HS of sample [" + sample_names[i] + "] is missing or negative at position [" +
					  record_site(hdr, record) + "]");
}

void ligater::check_ploidies(int f, const bcf_hdr_t* hdr, bcf1_t* record) {
	// GT is read for no other use: a record without it, or with a count no
	// sample split can give, tells nothing.
	int n = nsamples > 0 ? get_genotypes(hdr, record, &record_gt, &record_gt_size) : 0;
	if (n <= 0 || n % nsamples) return;
	int per_sample = n / nsamples;
	for (int i = 0; i < nsamples; i++) {
		int shown = gt_ploidy(record_gt + per_sample * i, per_sample);
		if (shown && shown != ploidy[i])
			refuse_record_ploidy(fploidy_origin, sample_names[i], shown, ploidy[i], "FORMAT/GT",
								 record_site(hdr, record), filenames[f]);
	}
}

void ligater::update_distances_and_write_record(vcf_output& out, bcf_hdr_t* hdr, bcf1_t* r_buffer, bcf1_t* r_body,
												int f_body) {
	read_hs(hdr, r_body, &body_hs, &body_hs_size);
	read_hs(hdr, r_buffer, &buffer_hs, &buffer_hs_size);
	add_distances(buffer_hs, body_hs);
	write_record(out, hdr, r_body, f_body);
}

void ligater::write_record(vcf_output& out, bcf_hdr_t* hdr, bcf1_t* record, int f) {
	if (nsamples > 0) {
		read_hs(hdr, record, &body_hs, &body_hs_size);
		updateHS(body_hs);
		if (bcf_update_format_int32(hdr, record, "HS", body_hs, nsamples) < 0)
			out_of_memory("to update FORMAT/HS at position [" + record_site(hdr, record) + "]");
	}
	if (bcf_update_info_int32(hdr, record, "BUF", NULL, 0) < 0)
		out_of_memory("to remove INFO/BUF at position [" + record_site(hdr, record) + "]");
	switch (out.write(hdr, record)) {
	case vcf_output::written::whole:
		return;
	case vcf_output::written::cut_short:
		out_of_memory("to write the record at position [" + record_site(hdr, record) + "]");
	case vcf_output::written::failed:
		// No system error: htslib refused the record itself.
		if (out.error() == 0)
			vrb.error("The record at [" + record_site(hdr, record) + "] of [" + filenames[f] +
					  "] is damaged: it cannot be written to [" + out.name() + "]");
		call_failed("Failed to write the record output to file [" + out.name() + "]", out.error());
	}
}

void ligater::add_distances(const int32_t* buffer, const int32_t* body) {
	for (int d = 0; d < n_diploid; d++) {
		uint32_t b = (uint32_t)buffer[diploid_index[d]];
		uint32_t h = (uint32_t)body[diploid_index[d]];
		for (int j = 0; j < nmain; j++) {
			uint32_t b0 = (b >> (2 * j)) & 1U, b1 = (b >> (2 * j + 1)) & 1U;
			uint32_t h0 = (h >> (2 * j)) & 1U, h1 = (h >> (2 * j + 1)) & 1U;
			int k = 2 * (j + d * nmain);
			distances[k] += (b0 != h0) + (b1 != h1);
			distances[k + 1] += (b1 != h0) + (b0 != h1);
		}
	}
}

int ligater::update_switching() {
	int changes = 0;
	for (int k = 0; k < nmain * n_diploid; k++) {
		int same = distances[2 * k], swapped = distances[2 * k + 1];
		bool before = switch_flags[k];
		// A set flag stays set only while the new chunk agrees with the earlier
		// chunk's stored haplotypes; a tie always writes the new chunk as stored.
		bool after = before ? (same < swapped) : (same > swapped);
		if (after != before) changes++;
		switch_flags[k] = after;
	}
	std::fill(distances.begin(), distances.end(), 0);
	swap_masks.assign(n_diploid, 0);
	for (int d = 0; d < n_diploid; d++)
		for (int j = 0; j < nmain; j++)
			if (switch_flags[j + d * nmain]) swap_masks[d] |= 1U << (2 * j);
	return changes;
}

void ligater::updateHS(int32_t* values) {
	for (int d = 0; d < n_diploid; d++) {
		uint32_t hs = (uint32_t)values[diploid_index[d]];
		// differ: bit 2j set when iteration j is swapped and its two alleles
		// differ; inverting both bits of such a pair swaps the alleles.
		uint32_t differ = (hs ^ (hs >> 1)) & swap_masks[d];
		values[diploid_index[d]] = (int32_t)(hs ^ (differ | (differ << 1)));
	}
}
