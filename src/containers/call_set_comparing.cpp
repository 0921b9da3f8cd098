#include "call_set.h"

#include "record_fields.h"
#include "shared_tables.h"

#include <algorithm>
#include <cmath>
#include <string>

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

// Ploidy a sample's validation PL values show (of a biallelic record): the
// values before the vector end; 0 when they cannot tell.
inline int pl_ploidy(const int32_t* v, int n_values) {
	int n = 0;
	while (n < n_values && v[n] != bcf_int32_vector_end) n++;
	return n == 2 ? 1 : n == 3 ? 2 : 0;
}

// htslib's missing and vector-end floats are signalling NaNs, which std::fmax
// does not skip: test for NaN explicitly.
inline float max_ignoring_nan(float a, float b) { return std::isnan(a) ? b : (std::isnan(b) || a >= b) ? a : b; }

// Only biallelic SNPs and indels are compared.
bool comparable(bcf1_t* rf, bool& snp) {
	if (rf->n_allele != 2) return false;
	int vtype = bcf_get_variant_types(rf) & ~(VCF_INS | VCF_DEL);
	snp = (vtype == VCF_SNP);
	return vtype == VCF_SNP || vtype == VCF_INDEL;
}

// The af-tag, else AC / AN; false when the record gives neither.
bool read_allele_frequency(call_set_work& w, bcf1_t* rf, float& af) {
	if (get_info_float(w.frq_hdr, rf, w.af_tag.c_str(), &w.af_buf, &w.m_af) == 1) {
		af = w.af_buf[0];
		return true;
	}
	if (get_info_int32(w.frq_hdr, rf, "AN", &w.an_buf, &w.m_an) == 1 &&
		get_info_int32(w.frq_hdr, rf, "AC", &w.ac_buf, &w.m_ac) >= 1 && w.an_buf[0] >= 1 && w.ac_buf[0] >= 0) {
		af = (float)((double)w.ac_buf[0] / (double)w.an_buf[0]);
		return true;
	}
	return false;
}

// Two classes of a sample pushed to their slots: a haploid sample has only o and o + 1.
inline void set_slots(float* p, int o, int P, float v0, float v1, float vP) {
	p[o] = v0;
	p[o + 1] = v1;
	p[o + P] = vP;
}

// Largest of two or three values when it is strictly above the others; -1 on a tie.
inline int strict_argmax(float p0, float p1, float p2, bool diploid) {
	if (diploid) return (p0 > p1 && p0 > p2) ? 0 : (p1 > p0 && p1 > p2) ? 1 : (p2 > p0 && p2 > p1) ? 2 : -1;
	return (p0 > p1) ? 0 : (p1 > p0) ? 1 : -1;
}

inline bool probability_out_of_range(float g) { return (double)g < 0 || (double)g > 1.0000001; }

}  // namespace

bool call_set::read_fields(call_set_work& w, bcf1_t* rv, bcf1_t* ri) {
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

	if (n_val <= 0 || n_val % N) return false;
	if (!w.gt_target && (n_ds != N || n_gp <= 0 || n_gp % N)) return false;
	if (minDP != 0 && n_dp != N) return false;
	bool imp_gt_read = (n_gt > 0 && n_gt % N == 0);
	if (w.gt_target && !imp_gt_read) return false;
	w.val_per = n_val / N;
	w.gt_per = imp_gt_read ? n_gt / N : 0;
	w.gp_per = w.gt_target ? 0 : n_gp / N;
	return true;
}

int call_set::frequency_bin(call_set_work& w, bcf1_t* rv, float af) {
	if (n_bins > 0) {
		for (int b = 0; b < n_bins; b++)
			if (bins[b] < (double)af && (double)af <= bins[b + 1]) return b;
		return -1;
	}
	std::string key = std::string(bcf_seqname(w.val_hdr_full, rv)) + "_" + std::to_string(rv->pos + 1);
	auto it = group_map.find(key);
	if (it == group_map.end()) return -1;
	it->second.second = true;
	return it->second.first;
}

void call_set::decode_validation(call_set_work& w, bool flip, bool biallelic) {
	const int P = ploidy;
	float* tp = w.true_probs.data();
	for (int s = 0; s < N; s++) {
		int o = sample_offset[s];
		const int32_t* v = w.val_buf + (size_t)s * w.val_per;
		int shown = w.gt_validation ? gt_ploidy(v, w.val_per) : biallelic ? pl_ploidy(v, w.val_per) : 0;
		if (shown) (shown == sample_ploidy[s] ? w.ploidy_agrees : w.ploidy_differs)[s]++;
		// Values of the other ploidy would be read as classes they are not: missing.
		if (shown && shown != sample_ploidy[s]) set_slots(tp, o, P, -1.0f, -1.0f, -1.0f);
		else if (!w.gt_validation) {
			if (w.val_per < P + 1 || v[0] == bcf_int32_missing || v[1] == bcf_int32_missing || v[0] < 0 ||
				v[1] < 0 || v[P] < 0)
				set_slots(tp, o, P, -1.0f, -1.0f, -1.0f);
			else
				set_slots(tp, o, P, unphred[std::min(v[0], 255)], unphred[std::min(v[1], 255)],
						  unphred[std::min(v[P], 255)]);
		} else {
			int d = gt_class(v, w.val_per, sample_ploidy[s]);
			if (d < 0) set_slots(tp, o, P, -1.0f, -1.0f, -1.0f);
			else {
				set_slots(tp, o, P, 0.0f, 0.0f, 0.0f);
				tp[o + d] = 1.0f;
			}
		}
		w.val_dp[s] = (minDP > 0) ? w.dp_buf[s] : 0;
		if (flip) std::swap(tp[o], tp[o + P]);
	}
}

int call_set::other_imputed_ploidy(const call_set_work& w, int s, const char** field) const {
	const int own = sample_ploidy[s];
	int shown = w.gt_per ? gt_ploidy(w.gt_buf + (size_t)s * w.gt_per, w.gt_per) : 0;
	*field = "FORMAT/GT";
	if (shown && shown != own) return shown;
	shown = w.gt_target ? 0 : gp_ploidy(w.gp_buf + (size_t)s * w.gp_per, w.gp_per);
	*field = "FORMAT/GP";
	return (shown && shown != own) ? shown : 0;
}

void call_set::refuse_imputed_ploidy(const call_set_work& w, const bcf1_t* ri) const {
	int first = -1, shown = 0;
	const char* field = nullptr;
	for (int s = 0; s < N; s++) {
		const char* f = nullptr;
		int p = other_imputed_ploidy(w, s, &f);
		if (p && (first < 0 || w.imp_imap[s] < w.imp_imap[first])) {
			first = s;
			shown = p;
			field = f;
		}
	}
	if (first >= 0)
		refuse_record_ploidy(imputed_origin, sample_names[first], shown, sample_ploidy[first], field,
							 record_site(w.imp_hdr_full, ri), w.imp_file);
}

void call_set::decode_imputed(call_set_work& w, bool flip, const bcf1_t* ri) {
	const int P = ploidy;
	float* ip = w.imp_probs.data();
	for (int s = 0; s < N; s++) {
		int o = sample_offset[s];
		// Values of another ploidy would be read on the wrong scale.
		const char* field;
		if (other_imputed_ploidy(w, s, &field)) refuse_imputed_ploidy(w, ri);
		w.imp_gt[s] = w.gt_per ? gt_class(w.gt_buf + (size_t)s * w.gt_per, w.gt_per, sample_ploidy[s]) : -1;
		if (!w.gt_target) {
			w.imp_ds[s] = w.ds_buf[s];
			const float* g = w.gp_buf + (size_t)s * w.gp_per;
			// Too few GP values read as out of range, so they count as malformatted.
			if (w.gp_per < P + 1) set_slots(ip, o, P, -1.0f, -1.0f, -1.0f);
			else set_slots(ip, o, P, g[0], g[1], g[P]);
		} else {
			w.imp_ds[s] = (float)w.imp_gt[s];
			set_slots(ip, o, P, 0.0f, 0.0f, 0.0f);
			if (w.imp_gt[s] >= 0) ip[o + w.imp_gt[s]] = 1.0f;
		}
		if (flip) {
			std::swap(ip[o], ip[o + P]);
			bool missing = w.imp_gt[s] < 0;
			if (!missing) w.imp_gt[s] = P - w.imp_gt[s];
			if (!(w.gt_target && missing)) w.imp_ds[s] = P - w.imp_ds[s];
		}
	}
}

int call_set::true_class(call_set_work& w, int s) const {
	const float* tp = w.true_probs.data() + sample_offset[s];
	bool diploid = (sample_ploidy[s] == 2);
	if (w.val_dp[s] == bcf_int32_missing) {
		w.n_dp_missing++;
		return -1;
	}
	if (w.val_dp[s] < minDP) {
		w.n_dp_low++;
		return -1;
	}
	float p0 = tp[0], p1 = tp[1], p2 = diploid ? tp[2] : 0.0f;
	if (p0 < 0 || p1 < 0 || (diploid && p2 < 0)) {
		w.n_true_missing++;
		return -1;
	}
	float sum = diploid ? p1 + p0 + p2 : p1 + p0;
	float scale = 1.0f / sum;
	p0 *= scale;
	p1 *= scale;
	p2 *= scale;
	if (p0 < minPROB && p1 < minPROB && (!diploid || p2 < minPROB)) {
		w.n_true_lowprob++;
		return -1;
	}
	int t = strict_argmax(p0, p1, p2, diploid);
	if (t < 0) w.n_true_tie++;
	return t;
}

int call_set::best_guess(call_set_work& w, int s) const {
	if (w.gt_target) {
		if (w.imp_gt[s] < 0) w.n_gp_bad++;
		return w.imp_gt[s];
	}
	bool diploid = (sample_ploidy[s] == 2);
	double ds = w.imp_ds[s];
	if (ds < 0 || ds > (diploid ? 2.0000001 : 1.0000001)) {
		w.n_ds_bad++;
		return -1;
	}
	const float* ip = w.imp_probs.data() + sample_offset[s];
	float g0 = ip[0], g1 = ip[1], g2 = diploid ? ip[2] : 0.0f;
	bool out = probability_out_of_range(g0) || probability_out_of_range(g1) ||
			   (diploid && probability_out_of_range(g2));
	// Every GP missing leaves no largest probability to calibrate with (a
	// haploid sample stops at the tie test instead).
	bool all_missing = diploid && std::isnan(g0) && std::isnan(g1) && std::isnan(g2);
	if (out || all_missing) {
		w.n_gp_bad++;
		return -1;
	}
	// A diploid tie falls to class 0 uncounted; a haploid one is discarded.
	int b = strict_argmax(g0, g1, g2, diploid);
	if (diploid) return std::max(b, 0);
	if (b < 0) w.n_imp_tie++;
	return b;
}

bool call_set::compare_genotype(call_set_work& w, int s, int k, bool snp, float af) {
	int t = true_class(w, s);
	if (t < 0) return false;
	int b = best_guess(w, s);
	if (b < 0) return false;

	const int o = sample_offset[s];
	const float* ip = w.imp_probs.data();
	uint64_t m = (b != t) ? 1 : 0;
	float g = max_ignoring_nan(max_ignoring_nan(ip[o], ip[o + 1]), ip[o + ploidy]);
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
	return true;
}

void call_set::compare_variant(call_set_work& w, bcf1_t* rv, bcf1_t* ri, bcf1_t* rf) {
	bool snp = false;
	if (!comparable(rf, snp)) return;
	w.n_overlap++;

	bcf_subset(w.val_hdr_full, rv, N, w.val_imap);
	bcf_subset(w.imp_hdr_full, ri, N, w.imp_imap);
	// Record checks: a failure skips the variant silently.
	float af = 0.0f;
	if (!read_allele_frequency(w, rf, af) || !read_fields(w, rv, ri)) return;

	// Minor-allele frequency: the classes then count copies of the minor allele.
	bool flip = false;
	if (!w.use_alt_af) {
		flip = af > 0.5f;
		af = std::min(1.0f - af, af);
	}
	int k = frequency_bin(w, rv, af);
	decode_validation(w, flip, rv->n_allele == 2);
	decode_imputed(w, flip, ri);

	int n_used = 0;
	if (k < 0) w.n_nobin++;
	else
		for (int s = 0; s < N; s++) n_used += compare_genotype(w, s, k, snp, af);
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
