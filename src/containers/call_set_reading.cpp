#include "call_set.h"

#include "hts_utils.h"
#include "shared_tables.h"
#include "string_utils.h"
#include "verbose.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <unordered_set>

namespace {

// A line of its own, without bullet mark, on the screen and in the log.
void plain_line(const std::string& text) {
	if (vrb.to_screen) std::cout << text << std::endl;
	if (vrb.to_log) vrb.log_stream << text << std::endl;
}

std::string percent(uint64_t a, uint64_t b) {
	float p = (float)a * 100.0f / (float)b;
	return stb.str((double)p);
}

std::string percent_or_dash(uint64_t a, uint64_t b) { return b > 0 ? percent(a, b) : std::string("-"); }

std::string plural(int n) { return n == 1 ? "" : "s"; }

// The restricted header must list the selection, in selection order.
bool holds_selection(const bcf_hdr_t* hdr, const std::vector<char*>& selection) {
	if (!hdr || bcf_hdr_nsamples(hdr) != (int)selection.size()) return false;
	for (size_t s = 0; s < selection.size(); s++)
		if (strcmp(hdr->samples[s], selection[s]) != 0) return false;
	return true;
}

// The synced reader of one set: validation, imputed, frequency, in this order.
bcf_srs_t* open_set_reader(const std::string& ftruth, const std::string& festimated, const std::string& ffrequency,
						   const std::string& region, int nthreads, call_set_work& work) {
	bcf_srs_t* sr = bcf_sr_init();
	sr->collapse = COLLAPSE_NONE;
	bcf_sr_set_opt(sr, BCF_SR_REQUIRE_IDX);
	if (nthreads > 1) start_reader_threads(sr, nthreads - 1, 3, "the set of [" + festimated + "]");
	// A region text htslib cannot parse would leave the reader unrestricted:
	// such a set holds no record instead of the whole files.
	work.region_rejected = bcf_sr_set_regions(sr, region.c_str(), 0) != 0;
	add_reader_building_index(sr, ftruth, nthreads);
	add_reader_building_index(sr, festimated, nthreads);
	add_reader_building_index(sr, ffrequency, nthreads);
	work.val_hdr_full = bcf_sr_get_header(sr, 0);
	work.imp_hdr_full = bcf_sr_get_header(sr, 1);
	work.frq_hdr = bcf_sr_get_header(sr, 2);
	return sr;
}

}  // namespace

void call_set::readData(std::vector<std::string>& ftruth, std::vector<std::string>& festimated,
						std::vector<std::string>& ffrequencies, std::vector<std::string>& regions,
						boost::program_options::variables_map& options) {
	call_set_work work;
	work.af_tag = options["af-tag"].as<std::string>();
	work.gt_validation = options.count("gt-validation") > 0;
	work.gt_target = options.count("gt-target") > 0;
	work.use_alt_af = options.count("use-alt-af") > 0;
	work.samples_given = options.count("samples") > 0;
	int nthreads = options["thread"].as<int>();
	fploidy = 2;

	std::vector<char*> selection;
	std::vector<int> val_imap, imp_imap;
	uint64_t n_variants_total = 0;
	size_t n_sets = ftruth.size();

	for (size_t i = 0; i < n_sets; i++) {
		vrb.title("Reading set of input files [" + stb.str(i + 1) + "/" + stb.str(n_sets) + "]");
		vrb.bullet("Truth       [" + ftruth[i] + "]");
		vrb.bullet("Estimates   [" + festimated[i] + "]");
		vrb.bullet("Frequencies [" + ffrequencies[i] + "]");
		vrb.bullet("Region      [" + regions[i] + "]");

		bcf_srs_t* sr = open_set_reader(ftruth[i], festimated[i], ffrequencies[i], regions[i], nthreads, work);
		if (i == 0) {
			// Finding the ploidy of a mixed file reads ahead: start the set again.
			if (setup_samples(work, festimated[i], regions[i], sr, selection, val_imap, imp_imap)) {
				bcf_sr_destroy(sr);
				sr = open_set_reader(ftruth[i], festimated[i], ffrequencies[i], regions[i], nthreads, work);
			}
		} else {
			work.val_hdr = bcf_hdr_subset(work.val_hdr_full, N, selection.data(), val_imap.data());
			work.imp_hdr = bcf_hdr_subset(work.imp_hdr_full, N, selection.data(), imp_imap.data());
			// Later sets reuse the first selection: each of its samples must be there.
			if (!holds_selection(work.val_hdr, selection))
				vrb.error("Samples compared in the first set of files are missing in [" + ftruth[i] + "]");
			if (!holds_selection(work.imp_hdr, selection))
				vrb.error("Samples compared in the first set of files are missing in [" + festimated[i] + "]");
		}
		work.val_imap = val_imap.data();
		work.imp_imap = imp_imap.data();

		size_t n_classes = 2 * (size_t)n_haploid + 3 * (size_t)n_diploid;
		work.true_probs.assign(n_classes, 0.0f);
		work.imp_probs.assign(n_classes, 0.0f);
		work.imp_ds.assign(N, 0.0f);
		work.imp_gt.assign(N, 0);
		work.val_dp.assign(N, 0);
		work.reset_tallies();

		synced_reader_guard guard(sr, regions[i]);
		while (int n_files = work.region_rejected ? 0 : guard.next_line()) {
			if (n_files == 3)
				compare_variant(work, bcf_sr_get_line(sr, 0), bcf_sr_get_line(sr, 1), bcf_sr_get_line(sr, 2));
		}
		// A read error ends the walk early: results would silently miss the rest.
		if (sr->errnum) vrb.error("Failed to read set [" + stb.str(i + 1) + "]: " + bcf_sr_strerror(sr->errnum));

		std::vector<float>().swap(work.true_probs);
		std::vector<float>().swap(work.imp_probs);
		std::vector<float>().swap(work.imp_ds);
		std::vector<int>().swap(work.imp_gt);
		std::vector<int>().swap(work.val_dp);
		work.release_headers();
		bcf_sr_destroy(sr);
		n_variants_total += work.n_any;
		print_set_summary(work);
	}

	for (char* name : selection) free(name);
	plain_line("");
	vrb.bullet("Total #variants = " + stb.str(n_variants_total));
	if (n_bins == 0) {
		size_t n_seen = 0;
		for (const auto& entry : group_map) n_seen += entry.second.second;
		vrb.bullet("Total #variants in groups found = " + stb.str(n_seen));
	}
}

bool call_set::setup_samples(call_set_work& work, const std::string& imputed_file, const std::string& region,
							 bcf_srs_t* sr, std::vector<char*>& selection, std::vector<int>& val_imap,
							 std::vector<int>& imp_imap) {
	std::unordered_set<std::string> val_names, common;
	for (int s = 0; s < bcf_hdr_nsamples(work.val_hdr_full); s++) val_names.insert(work.val_hdr_full->samples[s]);
	for (int s = 0; s < bcf_hdr_nsamples(work.imp_hdr_full); s++)
		if (val_names.count(work.imp_hdr_full->samples[s])) common.insert(work.imp_hdr_full->samples[s]);
	if (!work.samples_given) subset_list.assign(common.begin(), common.end());
	for (const std::string& name : subset_list)
		if (common.count(name)) selection.push_back(strdup(name.c_str()));
	if (selection.empty()) vrb.error("No sample in common between datasets");

	val_imap.assign(selection.size(), 0);
	imp_imap.assign(selection.size(), 0);
	work.val_hdr = bcf_hdr_subset(work.val_hdr_full, (int)selection.size(), selection.data(), val_imap.data());
	work.imp_hdr = bcf_hdr_subset(work.imp_hdr_full, (int)selection.size(), selection.data(), imp_imap.data());
	if (!holds_selection(work.val_hdr, selection) || !holds_selection(work.imp_hdr, selection))
		vrb.error("Error occurred while subsetting truth samples");
	N = bcf_hdr_nsamples(work.val_hdr);
	sample_names.clear();
	for (int s = 0; s < N; s++) sample_names.push_back(work.val_hdr->samples[s]);

	std::string value;
	if (header_line_value(work.imp_hdr, "FPLOIDY", value)) {
		long code = strtol(value.c_str(), nullptr, 10);
		fploidy = (int)std::max((long)INT_MIN, std::min((long)INT_MAX, code));
	} else
		vrb.warning("Cannot retrieve FPLOIDY flag in VCF header [" + imputed_file +
					"], used VESTRIX version < 1.1.0? Assuming diploid genotypes [FPLOIDY=2].");
	auto msg = fploidy_to_msg.find(fploidy);
	if (msg == fploidy_to_msg.end()) vrb.error("FPLOIDY out of bounds : " + stb.str(fploidy));
	vrb.bullet("FPLOIDY = " + stb.str(fploidy) + " [" + msg->second + "]");

	sample_ploidy.assign(N, 0);
	sample_offset.assign(N, 0);
	n_haploid = n_diploid = 0;
	ploidy = std::abs(fploidy);
	int class_count = std::abs(fploidy) + 1;
	if (fploidy > 0) {
		for (int s = 0; s < N; s++) {
			sample_ploidy[s] = fploidy;
			sample_offset[s] = (fploidy + 1) * s;
		}
		if (fploidy == 2) n_diploid = N;
		else n_haploid = N;
	} else {
		// Mixed file: a haploid sample ends its GT with the vector-end marker.
		bcf1_t* rec = nullptr;
		while (!work.region_rejected && bcf_sr_next_line(sr)) {
			if (bcf_sr_has_line(sr, 1)) {
				rec = bcf_sr_get_line(sr, 1);
				break;
			}
		}
		if (!rec)
			vrb.error("Cannot determine the ploidy of the samples: no record of [" + imputed_file + "] in region [" +
					  region + "]");
		bcf_subset(work.imp_hdr_full, rec, N, imp_imap.data());
		int32_t* gt = nullptr;
		int m_gt = 0;
		int n_gt = get_genotypes(work.imp_hdr, rec, &gt, &m_gt);
		if (n_gt <= 0 || n_gt != 2 * N) {
			free(gt);
			vrb.error("Cannot determine the ploidy of the samples: the first record of [" + imputed_file +
					  "] does not hold two FORMAT/GT values per sample");
		}
		for (int s = 0; s < N; s++) {
			sample_offset[s] = 3 * n_diploid + 2 * n_haploid;
			if (gt[2 * s + 1] == bcf_int32_vector_end) {
				sample_ploidy[s] = 1;
				n_haploid++;
			} else {
				sample_ploidy[s] = 2;
				n_diploid++;
			}
		}
		free(gt);
	}
	allocate_accumulators(class_count);
	vrb.bullet("#overlapping samples = " + stb.str(n_haploid + n_diploid) + " [" + stb.str(n_haploid) + " haploid" +
			   plural(n_haploid) + "/ " + stb.str(n_diploid) + " diploid" + plural(n_diploid) + "]");
	if (n_diploid == 0) ploidy = 1;
	else if (n_haploid > 0)
		vrb.error("Samples with mixed ploidy detected. In order to get a correct value of the concordance metrics it "
				  "is necessary to split the study samples by ploidy before running VESTRIX_concordance or use the "
				  "--samples option.");
	else ploidy = 2;
	return fploidy < 0;
}

void call_set::print_set_summary(const call_set_work& w) const {
	if (w.n_nobin > 0)
		vrb.bullet("#variants discarded as no associated bin can be set (e.g. AF<=0 or AF>1) = " + stb.str(w.n_nobin));
	if (w.n_overlap == 0)
		vrb.error("No variant found in the intersection of files. Files are probably not aligned correctly. Please "
				  "verify that chromosome names and regions are matching for the imputed, validation and allele "
				  "frequency file.");
	if (w.n_any == 0)
		vrb.error("No usable validation variant has been found in the intersection of files. Verify that the "
				  "validation file has FORMAT/PL and FORMAT/DP fields defined, the imputed file has FORMAT/DS and "
				  "FORMAT/GP fields defined in the same region and the allele frequency file has the INFO/AF (or "
				  "--af-tag) field defined at every marker.");
	plain_line("");
	vrb.bullet("#variants in the overlap (biallelic SNPs and indels) = " + stb.str(w.n_overlap));
	vrb.bullet("#variants with all genotypes in the validation data = " + stb.str(w.n_all));
	vrb.bullet("#variants with at least one genotype in the validation data = " + stb.str(w.n_any) + " [SNPs = " +
			   stb.str(w.n_any_snp) + " (" + percent(w.n_any_snp, w.n_any) + "%), indels = " + stb.str(w.n_any_indel) +
			   " (" + percent(w.n_any_indel, w.n_any) + "%)]");
	vrb.bullet("#genotypes used in validation = " + stb.str(w.n_gen) + " [#SNPs = " + stb.str(w.n_gen_snp) + " (" +
			   percent(w.n_gen_snp, w.n_gen) + "%), indels = " + stb.str(w.n_gen_indel) + " (" +
			   percent(w.n_gen_indel, w.n_gen) + "%)]");
	plain_line("");
	vrb.bullet("Statistics on discarded true genoypes:");
	plain_line("     #FORMAT/DP missing: " + stb.str(w.n_dp_missing));
	plain_line("     #FORMAT/DP < MinDP: " + stb.str(w.n_dp_low));
	if (!w.gt_validation) {
		plain_line("     #Missing/malformatted PLs: " + stb.str(w.n_true_missing));
		plain_line("     #Max(GLs) < MinPROB: " + stb.str(w.n_true_lowprob));
		plain_line("     #Other (e.g. PLs have the same value): " + stb.str(w.n_true_tie));
	} else
		plain_line("     #Missing/malformatted GTs: " + stb.str(w.n_true_missing));
	plain_line("");
	vrb.bullet("Statistics on discarded dosages / genotype probabilities:");
	plain_line("     #Missing/malformatted DSs: " + stb.str(w.n_ds_bad));
	if (!w.gt_target) plain_line("     #Missing/malformatted GPs: " + stb.str(w.n_gp_bad));
	else plain_line("     #Missing/malformatted GTs: " + stb.str(w.n_gp_bad));
	plain_line("     #Other (e.g. no unique best-guess genotype): " + stb.str(w.n_imp_tie));
	plain_line("");
	vrb.bullet("Error rate in this file = " + percent(w.n_err, w.n_gen) + "% [SNPs = " +
			   percent_or_dash(w.n_err_snp, w.n_gen_snp) + "%, indels = " +
			   percent_or_dash(w.n_err_indel, w.n_gen_indel) + "%)]");
}

namespace {

// GT code to its allele state: missing ("." or vector-end or any negative), ALT (allele 1), other.
inline bool gt_missing(int32_t v) { return v < 2; }
inline int gt_alt(int32_t v) { return (v >> 1) == 2 ? 1 : 0; }

// Class (ALT count) of a sample's GT values, -1 when missing or short.
inline int gt_class(const int32_t* v, int n_values, int sample_ploidy) {
	if (n_values < sample_ploidy || gt_missing(v[0])) return -1;
	if (sample_ploidy == 2 && gt_missing(v[1])) return -1;
	return gt_alt(v[0]) + (sample_ploidy == 2 ? gt_alt(v[1]) : 0);
}

// htslib's missing and vector-end floats are signalling NaNs, which std::fmax
// does not skip: test for NaN explicitly.
inline float max_ignoring_nan(float a, float b) { return std::isnan(a) ? b : (std::isnan(b) || a >= b) ? a : b; }

}  // namespace

void call_set::compare_variant(call_set_work& w, bcf1_t* rv, bcf1_t* ri, bcf1_t* rf) {
	// Only biallelic SNPs and indels are compared.
	if (rf->n_allele != 2) return;
	int vtype = bcf_get_variant_types(rf) & ~(VCF_INS | VCF_DEL);
	if (vtype != VCF_SNP && vtype != VCF_INDEL) return;
	bool snp = (vtype == VCF_SNP);
	w.n_overlap++;

	bcf_subset(w.val_hdr_full, rv, N, w.val_imap);
	bcf_subset(w.imp_hdr_full, ri, N, w.imp_imap);

	bool has_af = false;
	float af = 0.0f;
	if (get_info_float(w.frq_hdr, rf, w.af_tag.c_str(), &w.af_buf, &w.m_af) == 1) {
		af = w.af_buf[0];
		has_af = true;
	} else if (get_info_int32(w.frq_hdr, rf, "AN", &w.an_buf, &w.m_an) == 1 &&
			   get_info_int32(w.frq_hdr, rf, "AC", &w.ac_buf, &w.m_ac) >= 1 && w.an_buf[0] >= 1 &&
			   w.ac_buf[0] >= 0) {
		af = (float)((double)w.ac_buf[0] / (double)w.an_buf[0]);
		has_af = true;
	}

	int n_val = w.gt_validation ? get_genotypes(w.val_hdr, rv, &w.val_buf, &w.m_val)
								: get_format_int32(w.val_hdr, rv, "PL", &w.val_buf, &w.m_val);
	// A negative threshold tests no depth but still asks for FORMAT/DP.
	int n_dp = (minDP != 0) ? get_format_int32(w.val_hdr, rv, "DP", &w.dp_buf, &w.m_dp) : 0;
	int n_gt = get_genotypes(w.imp_hdr, ri, &w.gt_buf, &w.m_gt);
	int n_ds = 0, n_gp = 0;
	if (!w.gt_target) {
		n_ds = get_format_float(w.imp_hdr, ri, "DS", &w.ds_buf, &w.m_ds);
		n_gp = get_format_float(w.imp_hdr, ri, "GP", &w.gp_buf, &w.m_gp);
	}

	// Record checks: a failure skips the variant silently.
	if (!has_af) return;
	if (n_val <= 0 || n_val % N) return;
	if (!w.gt_target && (n_ds != N || n_gp <= 0 || n_gp % N)) return;
	if (minDP != 0 && n_dp != N) return;
	bool imp_gt_read = (n_gt > 0 && n_gt % N == 0);
	if (w.gt_target && !imp_gt_read) return;

	const int P = ploidy;
	bool flip = false;
	if (!w.use_alt_af) {
		flip = af > 0.5f;
		af = std::min(1.0f - af, af);
	}

	int k = -1;
	if (n_bins > 0) {
		for (int b = 0; b < n_bins && k < 0; b++)
			if (bins[b] < (double)af && (double)af <= bins[b + 1]) k = b;
	} else {
		std::string key = std::string(bcf_seqname(w.val_hdr_full, rv)) + "_" + std::to_string(rv->pos + 1);
		auto it = group_map.find(key);
		if (it != group_map.end()) {
			k = it->second.first;
			it->second.second = true;
		}
	}

	// Validation data: class probabilities, not normalised (-1 when missing).
	float* tp = w.true_probs.data();
	int val_per = n_val / N;
	for (int s = 0; s < N; s++) {
		int o = sample_offset[s];
		const int32_t* v = w.val_buf + (size_t)s * val_per;
		if (!w.gt_validation) {
			if (val_per < P + 1 || v[0] == bcf_int32_missing || v[1] == bcf_int32_missing || v[0] < 0 || v[1] < 0 ||
				v[P] < 0)
				tp[o] = tp[o + 1] = tp[o + P] = -1.0f;
			else {
				tp[o] = unphred[std::min(v[0], 255)];
				tp[o + 1] = unphred[std::min(v[1], 255)];
				tp[o + P] = unphred[std::min(v[P], 255)];
			}
		} else {
			int d = gt_class(v, val_per, sample_ploidy[s]);
			if (d < 0) tp[o] = tp[o + 1] = tp[o + P] = -1.0f;
			else {
				tp[o] = tp[o + 1] = tp[o + P] = 0.0f;
				tp[o + d] = 1.0f;
			}
		}
		w.val_dp[s] = (minDP > 0) ? w.dp_buf[s] : 0;
		if (flip) std::swap(tp[o], tp[o + P]);
	}

	// Imputed data: best-guess class, dosage and genotype probabilities.
	float* ip = w.imp_probs.data();
	int gt_per = imp_gt_read ? n_gt / N : 0;
	int gp_per = w.gt_target ? 0 : n_gp / N;
	for (int s = 0; s < N; s++) {
		int o = sample_offset[s];
		w.imp_gt[s] = imp_gt_read ? gt_class(w.gt_buf + (size_t)s * gt_per, gt_per, sample_ploidy[s]) : -1;
		if (!w.gt_target) {
			w.imp_ds[s] = w.ds_buf[s];
			const float* g = w.gp_buf + (size_t)s * gp_per;
			// Too few GP values read as out of range, so they count as malformatted.
			if (gp_per < P + 1) ip[o] = ip[o + 1] = ip[o + P] = -1.0f;
			else {
				ip[o] = g[0];
				ip[o + 1] = g[1];
				ip[o + P] = g[P];
			}
		} else {
			w.imp_ds[s] = (float)w.imp_gt[s];
			ip[o] = ip[o + 1] = ip[o + P] = 0.0f;
			if (w.imp_gt[s] >= 0) ip[o + w.imp_gt[s]] = 1.0f;
		}
		if (flip) {
			std::swap(ip[o], ip[o + P]);
			bool missing = w.imp_gt[s] < 0;
			if (!missing) w.imp_gt[s] = P - w.imp_gt[s];
			if (!(w.gt_target && missing)) w.imp_ds[s] = P - w.imp_ds[s];
		}
	}

	int n_used = 0;
	if (k < 0) w.n_nobin++;
	else {
		for (int s = 0; s < N; s++) {
			int o = sample_offset[s];
			bool diploid = (sample_ploidy[s] == 2);
			if (w.val_dp[s] == bcf_int32_missing) {
				w.n_dp_missing++;
				continue;
			}
			if (w.val_dp[s] < minDP) {
				w.n_dp_low++;
				continue;
			}
			float p0 = tp[o], p1 = tp[o + 1], p2 = diploid ? tp[o + 2] : 0.0f;
			if (p0 < 0 || p1 < 0 || (diploid && p2 < 0)) {
				w.n_true_missing++;
				continue;
			}
			float sum = diploid ? p1 + p0 + p2 : p1 + p0;
			float scale = 1.0f / sum;
			p0 *= scale;
			p1 *= scale;
			p2 *= scale;
			if (p0 < minPROB && p1 < minPROB && (!diploid || p2 < minPROB)) {
				w.n_true_lowprob++;
				continue;
			}
			int t;
			if (diploid) t = (p0 > p1 && p0 > p2) ? 0 : (p1 > p0 && p1 > p2) ? 1 : (p2 > p0 && p2 > p1) ? 2 : -1;
			else t = (p0 > p1) ? 0 : (p1 > p0) ? 1 : -1;
			if (t < 0) {
				w.n_true_tie++;
				continue;
			}

			int b;
			if (w.gt_target) {
				b = w.imp_gt[s];
				if (b < 0) {
					w.n_gp_bad++;
					continue;
				}
			} else {
				double ds = w.imp_ds[s];
				if (ds < 0 || ds > (diploid ? 2.0000001 : 1.0000001)) {
					w.n_ds_bad++;
					continue;
				}
				float g0 = ip[o], g1 = ip[o + 1], g2 = diploid ? ip[o + 2] : 0.0f;
				bool out = (double)g0 < 0 || (double)g0 > 1.0000001 || (double)g1 < 0 || (double)g1 > 1.0000001 ||
						   (diploid && ((double)g2 < 0 || (double)g2 > 1.0000001));
				// Every GP missing leaves no largest probability to calibrate with (a
				// haploid sample stops at the tie test instead).
				bool all_missing = diploid && std::isnan(g0) && std::isnan(g1) && std::isnan(g2);
				if (out || all_missing) {
					w.n_gp_bad++;
					continue;
				}
				if (diploid) b = (g0 > g1 && g0 > g2) ? 0 : (g1 > g0 && g1 > g2) ? 1 : (g2 > g0 && g2 > g1) ? 2 : 0;
				else {
					b = (g0 > g1) ? 0 : (g1 > g0) ? 1 : -1;
					if (b < 0) {
						w.n_imp_tie++;
						continue;
					}
				}
			}

			uint64_t m = (b != t) ? 1 : 0;
			float g = max_ignoring_nan(max_ignoring_nan(ip[o], ip[o + 1]), ip[o + P]);
			int c = (int)(99.0f * g);
			accumulate(snp, s, t, b, k, c, w.imp_ds[s], af, m);
			w.n_gen++;
			w.n_err += m;
			if (snp) {
				w.n_gen_snp++;
				w.n_err_snp += m;
			} else {
				w.n_gen_indel++;
				w.n_err_indel += m;
			}
			n_used++;
		}
	}
	if (n_used > 0) {
		w.n_any++;
		if (snp) w.n_any_snp++;
		else w.n_any_indel++;
	}
	if (n_used == N) w.n_all++;
}

void call_set::accumulate(bool snp, int s, int t, int b, int k, int c, float ds, float af, uint64_t m) {
	const int G = ploidy + 1;
	size_t is = sample_offset[s] + t, ik = (size_t)k * G + t, ic = (size_t)c * G + t;
	auto update = [&](std::vector<uint64_t>& spl_m, std::vector<uint64_t>& spl_t, std::vector<uint64_t>& grp_m,
					  std::vector<uint64_t>& grp_t, std::vector<uint64_t>& cal_m, std::vector<uint64_t>& cal_t,
					  std::vector<stats2D>& grp_ds, std::vector<stats2D>& grp_gt, std::vector<stats1D>& grp_af,
					  std::vector<stats2D>& spl_ds, std::vector<stats2D>& spl_gt) {
		spl_m[is] += m;
		spl_t[is] += 1;
		grp_m[ik] += m;
		grp_t[ik] += 1;
		cal_m[ic] += m;
		cal_t[ic] += 1;
		grp_ds[k].push(ds, (float)t);
		grp_gt[k].push((float)b, (float)t);
		grp_af[k].push((double)af);
		spl_ds[s].push(ds, (float)t);
		spl_gt[s].push((float)b, (float)t);
	};
	update(spl_mismatches_all, spl_totals_all, grp_mismatches_all, grp_totals_all, cal_mismatches_all, cal_totals_all,
		   grp_ds_all, grp_gt_all, grp_af_all, spl_ds_all, spl_gt_all);
	if (snp)
		update(spl_mismatches_snp, spl_totals_snp, grp_mismatches_snp, grp_totals_snp, cal_mismatches_snp,
			   cal_totals_snp, grp_ds_snp, grp_gt_snp, grp_af_snp, spl_ds_snp, spl_gt_snp);
	else
		update(spl_mismatches_indel, spl_totals_indel, grp_mismatches_indel, grp_totals_indel, cal_mismatches_indel,
			   cal_totals_indel, grp_ds_indel, grp_gt_indel, grp_af_indel, spl_ds_indel, spl_gt_indel);
}
