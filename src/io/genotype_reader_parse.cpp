#include "genotype_reader.h"

#include "hts_utils.h"
#include "string_utils.h"
#include "thread_team.h"
#include "timer.h"
#include "verbose.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>

// Stands in for a GL that is not a number once turned into a phred value.
static const int32_t gl_not_a_number = bcf_int32_vector_end + 1;

static inline bool absent(int32_t v) { return v == bcf_int32_missing || v == bcf_int32_vector_end; }

std::string genotype_reader::siteText(bcf1_t* ref) const {
	return std::string(bcf_seqname(panel_hdr, ref)) + ":" + stb.str(ref->pos + 1) + "_" + ref->d.allele[0] + "_" +
		   ref->d.allele[1];
}

void genotype_reader::allocateGenotypes() {
	for (uint64_t j = 0; j < n_target_samples; j++) {
		genotype* g = new genotype(target_names[j], (int)j, (int)n_variants, H.target_ploidy[j], H.target_first_hap[j]);
		g->allocate();
		G.genotypes.push_back(g);
	}
	G.n_site = (int)n_variants;
	G.n_samples = (int)n_target_samples;
	G.n_target_hap = (int)H.n_target_hap;
	H.n_site = n_variants;
	H.n_hap = H.n_ref_hap + H.n_target_hap;
	H.allocateMatrix();
}

void genotype_reader::set_ploidy_ref(bcf1_t* rec) {
	int n = get_genotypes(panel_hdr, rec, &gt_buffer, &n_gt_buffer);
	int c = (n > 0) ? n / (int)n_panel_samples : 0;
	if (n <= 0 || (c != 1 && c != 2) || n % (int)n_panel_samples != 0)
		vrb.error("Max ploidy of the reference panel cannot be set to neither 1 or 2.");
	gt_stride = c;

	int nrh = 0, nrd = 0;
	ploidy_ref.assign(n_ref_samples, 2);
	for (uint64_t i = 0; i < n_ref_samples; i++) {
		if (c == 1 || gt_buffer[(size_t)imap[i] * 2 + 1] == bcf_int32_vector_end) ploidy_ref[i] = 1;
		if (ploidy_ref[i] == 1) nrh++;
		else nrd++;
	}
	H.n_ref_hap = (uint64_t)nrh + 2 * (uint64_t)nrd;
	gt_column.clear();
	for (uint64_t i = 0; i < n_ref_samples; i++)
		for (int k = 0; k < ploidy_ref[i]; k++) gt_column.push_back((uint32_t)imap[i] * (uint32_t)c + (uint32_t)k);

	H.hap_to_sample.clear();
	H.hap_to_sample.reserve(H.n_ref_hap + H.n_target_hap);
	for (uint64_t i = 0; i < n_ref_samples; i++) H.hap_to_sample.insert(H.hap_to_sample.end(), ploidy_ref[i], (int)i);
	for (uint64_t j = 0; j < n_target_samples; j++)
		H.hap_to_sample.insert(H.hap_to_sample.end(), H.target_ploidy[j], (int)(n_ref_samples + j));

	H.init_pool.assign(H.n_ref_hap, initializing_samples.empty());
	if (!initializing_samples.empty())
		for (uint64_t i = 0, h = 0; i < n_ref_samples; h += ploidy_ref[i], i++)
			if (initializing_samples.count(ref_header->samples[i]))
				for (int k = 0; k < ploidy_ref[i]; k++) H.init_pool[h + k] = true;

	allocateGenotypes();

	vrb.bullet("VCF/BCF scanning [Nm=" + stb.str(n_target_samples) + " (Nmh=" + stb.str(n_target_haploid) +
			   " - Nmd=" + stb.str(n_target_diploid) + ")" + " / Nr=" + stb.str(n_ref_samples) + " (Nrh=" +
			   stb.str(nrh) + " - Nrd=" + stb.str(nrd) + ")" + "]");
	vrb.pending("  * VCF/BCF parsing");
}

// Writes the ALT bits of one site's reference columns (zeroed beforehand) from
// GT values of any integer width; returns the number of ALT alleles. Allele
// index 1, phased or not, is ALT; missing and vector end read as REF.
template <typename T>
static unsigned int fill_reference_row(const T* gt, int stride, int gt_stride, const std::vector<uint32_t>& gt_column,
									   const int* imap, const std::vector<int>& ploidy_ref, unsigned char* row) {
	auto is_alt = [](T v) { return (unsigned)((v >> 1) == 2); };
	const uint64_t n_ref_hap = gt_column.size();
	unsigned int calt = 0;
	uint64_t h = 0;
	if (stride == gt_stride) {
		// Whole bytes of reference columns at once, without branches.
		const uint64_t whole = n_ref_hap & ~(uint64_t)7;
		const uint32_t* col = gt_column.data();
		for (; h < whole; h += 8) {
			unsigned byte = 0;
			for (int b = 0; b < 8; b++) {
				unsigned a = is_alt(gt[col[h + b]]);
				byte = (byte << 1) | a;
				calt += a;
			}
			row[h >> 3] = (unsigned char)byte;
		}
		for (; h < n_ref_hap; h++)
			if (is_alt(gt[col[h]])) {
				row[h >> 3] |= (unsigned char)(0x80u >> (h & 7));
				calt++;
			}
	} else
		for (size_t i = 0; i < ploidy_ref.size(); i++) {
			const T* g = gt + (size_t)imap[i] * stride;
			for (int k = 0; k < ploidy_ref[i]; k++, h++)
				if (is_alt(g[k])) {
					row[h >> 3] |= (unsigned char)(0x80u >> (h & 7));
					calt++;
				}
		}
	return calt;
}

bcf_fmt_t* genotype_reader::readReferenceAlleles(bcf1_t* rec, uint64_t site, unsigned int& calt) {
	bcf_fmt_t* fmt = bcf_get_fmt(panel_hdr, rec, "GT");
	int stride = fmt ? fmt->n : 0;
	// The ploidy is fixed at the first site; a record with fewer values would be read past its end.
	if (stride < gt_stride)
		vrb.error("FORMAT/GT of the reference panel is missing or has fewer values per sample than at the first "
				  "site, at site [" + siteText(rec) + "]");
	// One-byte GT values (the usual storage) are left to the caller, wider ones
	// are read here through a converted copy.
	if (fmt->type == BCF_BT_INT8) return fmt;
	int n = get_genotypes(panel_hdr, rec, &gt_buffer, &n_gt_buffer);
	if (n < (int)n_panel_samples * stride) vrb.error("Failed to read FORMAT/GT at site [" + siteText(rec) + "]");
	calt = fill_reference_row(gt_buffer, stride, gt_stride, gt_column, imap, ploidy_ref, referenceRow(site));
	return NULL;
}

void genotype_reader::readTargetLikelihoods(bcf1_t* target, bcf1_t* ref, uint64_t site) {
	const int E = H.max_ploidy + 1;
	const int N = (int)n_target_samples;
	int n;
	if (input_GL) n = get_format_float(target_hdr, target, "GL", &gl_buffer, &n_gl_buffer);
	else n = get_format_int32(target_hdr, target, "PL", &pl_buffer, &n_pl_buffer);
	// Without target sample there is no likelihood to read (and no count to divide by).
	if (N == 0 || n < 0 || n / N != E) return;

	int32_t P[3];
	for (int j = 0; j < N; j++) {
		if (input_GL) {
			for (int e = 0; e < E; e++) {
				float x = gl_buffer[(size_t)j * E + e];
				if (bcf_float_is_missing(x)) P[e] = bcf_int32_missing;
				else if (bcf_float_is_vector_end(x)) P[e] = bcf_int32_vector_end;
				else {
					float phred = -10.0f * x;
					if (std::isnan(phred)) P[e] = gl_not_a_number;
					// Clamped before rounding on both sides: beyond the int range the rounded value would wrap.
					else if (phred >= 255.0f) P[e] = 255;
					else if (phred <= -1.0f) P[e] = -1;
					else P[e] = (int32_t)lroundf(phred);
				}
			}
		} else
			for (int e = 0; e < E; e++) P[e] = pl_buffer[(size_t)j * E + e];

		genotype* g = G.genotypes[j];
		if (absent(P[0]) || absent(P[1])) continue;
		int values = 2;
		if (g->ploidy > 1) {
			if (absent(P[2])) continue;
			values = 3;
		}
		for (int e = 0; e < values; e++)
			if (P[e] < 0) {
				std::string where = " for individual [" + g->name + "] at site [" + siteText(ref) + "]";
				if (!input_GL) vrb.error("Found negative value in FORMAT/PL" + where);
				if (P[e] == gl_not_a_number) vrb.error("Found a value that is not a number in FORMAT/GL" + where);
				vrb.error("Found positive value in FORMAT/GL" + where);
			}
		unsigned char* bytes = &g->likelihoods[(size_t)(g->ploidy + 1) * site];
		for (int e = 0; e < values; e++) bytes[e] = (unsigned char)(P[e] < 255 ? P[e] : 255);
	}
}

size_t genotype_reader::readSites(synced_reader_guard& guard, bcf_srs_t* sr, std::vector<pending_site>& sites,
								  bool copy_gt) {
	size_t n = 0;
	while ((batch == 0 || n < batch) && guard.next_line()) {
		if (!keptLine(sr)) continue;
		// Both passes read the same files with the same test; never write past the sized containers.
		if (parsed >= n_variants) vrb.error("The input files changed while being read (more sites than counted)");
		const uint64_t s = parsed;
		bcf1_t* R = bcf_sr_get_line(sr, 1);
		bcf_unpack(R, BCF_UN_STR);
		if (s == 0) {
			set_ploidy_ref(R);
			// A few megabytes of GT values per batch, enough sites for every thread.
			const size_t bytes = (size_t)n_panel_samples * (size_t)gt_stride + 1;
			batch = std::max<size_t>(64, std::min<size_t>(1024, (4u << 20) / bytes));
			for (std::vector<pending_site>& b : pending) b.resize(batch);
		}
		pending_site& p = sites[n++];
		p.v = new variant(bcf_seqname(panel_hdr, R), (int)(R->pos + 1), R->d.id, R->d.allele[0], R->d.allele[1],
						  (int)s, 0, 0);
		p.site = s;
		bcf_fmt_t* fmt = readReferenceAlleles(R, s, p.v->calt);
		p.filled = fmt == NULL;
		if (fmt) {
			p.stride = fmt->n;
			const int8_t* gt = (const int8_t*)fmt->p;
			// Without helpers the row is filled at once, from the reader's own record.
			if (!copy_gt) {
				p.v->calt =
					fill_reference_row(gt, fmt->n, gt_stride, gt_column, imap, ploidy_ref, referenceRow(s));
				p.filled = true;
			} else
				p.gt.assign(gt, gt + (size_t)n_panel_samples * (size_t)fmt->n);
		}
		if (bcf_sr_has_line(sr, 0)) readTargetLikelihoods(bcf_sr_get_line(sr, 0), R, s);
		parsed++;
		progress_fraction += progress_step;
		vrb.progress("  * VCF/BCF parsing", progress_fraction);
	}
	return n;
}

void genotype_reader::parseGenotypes(bcf_srs_t* sr, int threads) {
	tac.mark();
	sr->max_unpack = BCF_UN_FMT;
	target_hdr = bcf_sr_get_header(sr, 0);
	panel_hdr = bcf_sr_get_header(sr, 1);
	parsed = 0;
	batch = 0;
	progress_step = (float)(1.0 / (double)n_variants);
	progress_fraction = 0.0f;
	// Every check is made by the main thread, in file order, as the records
	// come; while it reads a batch of sites, the other threads unpack the GT
	// values of the batch before into rows, each site to its own row.
	thread_team team(threads);
	const bool copy_gt = team.size() > 1;
	synced_reader_guard guard(sr, region);
	int current = 0;
	size_t n_current = readSites(guard, sr, pending[current], copy_gt);
	while (n_current > 0) {
		std::vector<pending_site>& sites = pending[current];
		size_t n_next = 0;
		std::atomic<size_t> next(0);
		team.run([&](int member) {
			if (member == 0) n_next = readSites(guard, sr, pending[1 - current], copy_gt);
			for (size_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < n_current;) {
				pending_site& p = sites[i];
				if (!p.filled)
					p.v->calt = fill_reference_row(p.gt.data(), p.stride, gt_stride, gt_column, imap, ploidy_ref,
												   referenceRow(p.site));
			}
		});
		for (size_t i = 0; i < n_current; i++) {
			variant* v = sites[i].v;
			v->cref = (unsigned int)(H.n_ref_hap - v->calt);
			V.push(v);
		}
		current = 1 - current;
		n_current = n_next;
	}
	for (std::vector<pending_site>& b : pending) std::vector<pending_site>().swap(b);
	if (sr->errnum)
		vrb.error("Failed to read the input files in region [" + region + "]: " + bcf_sr_strerror(sr->errnum));
	if (parsed != n_variants) vrb.error("The input files changed while being read (fewer sites than counted)");

	std::free(gt_buffer);
	std::free(pl_buffer);
	std::free(gl_buffer);
	gt_buffer = NULL;
	pl_buffer = NULL;
	gl_buffer = NULL;
	n_gt_buffer = n_pl_buffer = n_gl_buffer = 0;
	vrb.bullet("VCF/BCF parsing done (" + stb.str(tac.seconds_since_mark(), 2) + "s)");
}
