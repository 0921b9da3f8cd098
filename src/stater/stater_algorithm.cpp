/*
 * Reads a list of imputed files in turn, derives allele frequency, info score and confidence for
 * usable biallelic records, and averages confidence per sample. stats() drives the steps: the
 * list, the statistics, the two output files, then publishing. The var_ vectors grow in step, one
 * row per biallelic record, while spl_conf and spl_conf_maf hold running sums until the means are
 * taken after the last file. The files must therefore share the same samples in the same order.
 */
#include "stater.h"

#include "record_fields.h"
#include "synced_reader.h"
#include "synced_reader_guard.h"
#include "random_number_generator.h"
#include "string_utils.h"
#include "timer.h"
#include "verbose.h"
#include "staged_file.h"

#include <htslib/synced_bcf_reader.h>
#include <htslib/vcf.h>

#include <cmath>
#include <cstdint>

namespace {

const char* const NEEDS_GP =
	"the statistics are computed from the genotype posteriors of imputed files (VESTRIX_phase or VESTRIX_ligate "
	"output)";

}  // namespace

void stater::stats() {
	rng.reseed(options["seed"].as<int>());
	const std::string input = options["input"].as<std::string>();
	const std::string prefix = options["output"].as<std::string>();

	vrb.title("Reading list of input files in [" + input + "]");
	std::vector<std::string> files, regions;
	readInputList(input, files, regions);
	vrb.bullet(stb.str(files.size()) + " files detected");

	readDataAndComputeStats(files, regions);

	vrb.title("Writing per-variant statistics in [" + prefix + ".var.bed]");
	writeVariantStats(prefix + ".var.bed");
	vrb.title("Writing per-sample statistics in [" + prefix + ".spl.txt]");
	writeSampleStats(prefix + ".spl.txt");
	publish_outputs();

	print_total_running_time(true);
}

// Here regions serves only the log line; it does not restrict what is read.
void stater::readDataAndComputeStats(std::vector<std::string> files, std::vector<std::string> regions) {
	tac.mark();
	int N = 0;
	double W = 0.0;  // sum of 2 x MAF over the usable records
	float* gp = NULL;
	int n_gp_arr = 0;
	for (size_t k = 0; k < files.size(); k++) {
		vrb.title("Reading input file");
		// As the list gives them: any text until the file opens.
		vrb.bullet("VCF/BCF file : [" + excerpt(files[k]) + "] / Region: [" + excerpt(regions[k]) + "]");

		bcf_srs_t* sr = bcf_sr_init();
		sr->collapse = COLLAPSE_NONE;
		bcf_sr_set_opt(sr, BCF_SR_REQUIRE_IDX);
		if (!add_reader(sr, files[k])) vrb.error("Problem opening index file for [" + excerpt(files[k]) + "]");
		bcf_hdr_t* hdr = bcf_sr_get_header(sr, 0);
		// Without posteriors every row would be zeros and the sample means 0/0.
		if (!bcf_hdr_idinfo_exists(hdr, BCF_HL_FMT, bcf_hdr_id2int(hdr, BCF_DT_ID, "GP")))
			vrb.error("File [" + files[k] + "] has no FORMAT/GP field: " + NEEDS_GP);

		int nsamples = bcf_hdr_nsamples(hdr);
		if (nsamples == 0) vrb.error("File [" + files[k] + "] holds no sample");
		// N stays 0 until the first file sets the sample list, against which later files are
		// compared.
		if (N == 0) {
			N = nsamples;
			spl_names.assign(hdr->samples, hdr->samples + nsamples);
			spl_conf.assign(N, 0.0);
			spl_conf_maf.assign(N, 0.0);
		} else {
			if (nsamples != N)
				vrb.error("Different number of samples between input files! [" + files[0] + "] has " + stb.str(N) +
						  ", [" + files[k] + "] has " + stb.str(nsamples));
			for (int j = 0; j < N; j++)
				if (spl_names[j] != hdr->samples[j])
					vrb.error("Samples are not ordered the same way between input files!");
		}

		std::vector<float> m(N);
		int n_used = 0;
		const size_t first_row = var_chr.size();
		synced_reader_guard guard(sr, "");
		while (guard.next_line()) {
			bcf1_t* line = bcf_sr_get_line(sr, 0);
			if (line->n_allele != 2) continue;
			bcf_unpack(line, BCF_UN_STR);
			if (line->pos + 1 > INT32_MAX)
				vrb.error("Position " + stb.str(line->pos + 1) + " of [" + files[k] + "] exceeds the 32-bit range");
			var_chr.push_back(bcf_hdr_id2name(hdr, line->rid));
			var_pos.push_back((int)(line->pos + 1));
			var_id.push_back(line->d.id);
			var_ref.push_back(line->d.allele[0]);
			var_alt.push_back(line->d.allele[1]);
			// The zeros keep the columns the same length and remain when the record's GP layout is
			// not usable.
			var_af.push_back(0.0);
			var_info.push_back(0.0);
			var_conf.push_back(0.0);

			int n_gp = get_format_float(hdr, line, "GP", &gp, &n_gp_arr);
			// Three values per diploid sample, two per haploid one: two each in a
			// haploid file, three with a vector end in a mixed one.
			if (N == 0 || (n_gp != 3 * N && n_gp != 2 * N)) continue;
			// With 100 samples, 300 values give a stride of 3 and 200 give 2.
			const int stride = n_gp / N;

			float S_d = 0.0f, S_dd = 0.0f, S_m = 0.0f, S_e = 0.0f;
			int n_alleles = 0;
			for (int j = 0; j < N; j++) {
				const float* g = gp + stride * j;
				// In a file with stride 3, a haploid sample holds two values and then a vector
				// end. If the second value is a vector end too, the sample is not taken as
				// haploid.
				const bool haploid =
					stride == 2 || (bcf_float_is_vector_end(g[2]) && !bcf_float_is_vector_end(g[1]));
				// Comparisons with a missing (not-a-number) value are false.
				float largest = (g[1] > g[0]) ? g[1] : g[0];
				float d;
				double e;  // expected squared dosage
				if (haploid) {
					m[j] = largest;
					d = g[1];
					e = (double)g[1];
					n_alleles += 1;
				} else {
					m[j] = (g[2] > largest) ? g[2] : largest;
					// Expected number of ALT copies: posteriors 0.1, 0.3, 0.6 give d = 1.5 and e =
					// 4 x 0.6 + 0.3 = 2.7.
					d = (g[2] + g[2]) + g[1];
					e = 4.0 * (double)g[2] + (double)g[1];
					n_alleles += 2;
				}
				S_d += d;
				S_dd += d * d;
				S_m += m[j];
				S_e = (float)((double)S_e + e);
				spl_conf[j] += m[j];
			}

			// Info score: 1 - observed dosage variance / expected binomial variance.
			float af = S_d / (float)n_alleles;
			float info = 1.0f;
			// At a frequency of 0 or 1 the expected variance is 0, so the score stays 1 and the
			// division is avoided.
			if (af > 0.0f && af < 1.0f) {
				// Two diploid samples with posteriors 0.25, 0.5, 0.25 each have d = 1 and e = 1.5,
				// so af = 0.5, excess = 3 - 2 = 1 and x = 1 - 1 / (2 x 0.5) = 0. Posteriors of 0
				// and 1 alone give excess 0 and x = 1.
				float excess = S_e - S_dd;
				float expected_alt = (float)n_alleles * af;
				float x = (float)(1.0 - (double)excess / ((double)expected_alt * (1.0 - (double)af)));
				info = (x < 0.0f) ? 0.0f : roundf(1000.0f * x) / 1000.0f;
			}
			float maf = (af > 0.5f) ? 1.0f - af : af;

			// Needs a second pass, because the frequency is known only once the samples are
			// summed; m keeps their largest posteriors until then.
			for (int j = 0; j < N; j++) spl_conf_maf[j] += (m[j] + m[j]) * maf;
			W += maf + maf;

			var_af.back() = af;
			var_info.back() = info;
			var_conf.back() = S_m / (float)N;
			n_used++;
		}
		// A read error also ends the loop: a truncated file must not pass for a complete one.
		if (sr->errnum) vrb.error("Failed to read [" + files[k] + "]: " + bcf_sr_strerror(sr->errnum));
		bcf_sr_destroy(sr);
		// first_row separates this file's rows from earlier ones: a file without biallelic records
		// passes, one whose rows all lack usable GP does not.
		if (n_used == 0 && var_chr.size() > first_row)
			vrb.error("No record of [" + files[k] + "] carries FORMAT/GP with 3 values per diploid sample and 2 per "
					  "haploid one: " + NEEDS_GP);
		vrb.bullet("#variants = " + stb.str(n_used) + " / #samples = " + stb.str(N) + " (" +
				   stb.str(tac.seconds_since_mark(), 2) + "s)");
	}
	free(gp);

	if (N > 0) {
		for (int j = 0; j < N; j++) {
			spl_conf[j] /= (double)var_chr.size();
			// Dividing by the summed weights gives a weighted mean: confidences 0.9 at MAF 0.5 and
			// 0.6 at MAF 0.1 give (0.9 x 1 + 0.6 x 0.2) / 1.2 = 0.85.
			spl_conf_maf[j] /= W;
		}
	}
}
