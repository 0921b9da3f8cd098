#include "genotype_reader.h"

#include "record_fields.h"
#include "string_utils.h"
#include "verbose.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

// Stands in for a GL that is not a number once turned into a phred value.
static const int32_t gl_not_a_number = bcf_int32_vector_end + 1;

static inline bool absent(int32_t v) { return v == bcf_int32_missing || v == bcf_int32_vector_end; }

std::string genotype_reader::siteText(const piece_reader& w, bcf1_t* ref) const {
	return std::string(bcf_seqname(w.panel_hdr, ref)) + ":" + stb.str(ref->pos + 1) + "_" + ref->d.allele[0] + "_" +
		   ref->d.allele[1];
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

namespace {

// Byte b with its bits in reverse order: a movemask puts the first column in
// the lowest bit, the matrix wants it in the top one.
struct reversed_bytes {
	unsigned char of[256];
	constexpr reversed_bytes() : of() {
		for (int b = 0; b < 256; b++) {
			int r = 0;
			for (int k = 0; k < 8; k++)
				if (b & (1 << k)) r |= 0x80 >> k;
			of[b] = (unsigned char)r;
		}
	}
};
constexpr reversed_bytes reversed;

}  // namespace

// fill_reference_row for one-byte GT values whose reference columns are the
// first n values in order (no sample dropped, one stride for all): 16 columns
// per step.
static unsigned int fill_contiguous_row(const int8_t* gt, uint64_t n, unsigned char* row) {
	uint64_t h = 0;
	unsigned int calt = 0;
#ifdef __SSE2__
	const __m128i low_bit_off = _mm_set1_epi8((char)0xFE), alt = _mm_set1_epi8(4), zero = _mm_setzero_si128();
	while (h + 16 <= n) {
		// Per-byte counts wrap past 255 steps: summed every 255 at most.
		const uint64_t end = std::min<uint64_t>(n & ~(uint64_t)15, h + 16 * 255);
		__m128i counts = zero;
		for (; h < end; h += 16) {
			const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(gt + h));
			const __m128i a = _mm_cmpeq_epi8(_mm_and_si128(v, low_bit_off), alt);
			const unsigned m = (unsigned)_mm_movemask_epi8(a);
			row[h >> 3] = reversed.of[m & 0xFF];
			row[(h >> 3) + 1] = reversed.of[m >> 8];
			counts = _mm_sub_epi8(counts, a);
		}
		const __m128i sums = _mm_sad_epu8(counts, zero);
		calt += (unsigned)_mm_cvtsi128_si32(sums) + (unsigned)_mm_cvtsi128_si32(_mm_srli_si128(sums, 8));
	}
#endif
	for (; h < n; h++)
		if ((gt[h] >> 1) == 2) {
			row[h >> 3] |= (unsigned char)(0x80u >> (h & 7));
			calt++;
		}
	return calt;
}

unsigned int genotype_reader::readReferenceAlleles(piece_reader& w, bcf1_t* rec, uint64_t row) {
	bcf_fmt_t* fmt = bcf_get_fmt(w.panel_hdr, rec, "GT");
	int stride = fmt ? fmt->n : 0;
	// The ploidy is fixed at the first site; a record with fewer values would be read past its end.
	if (stride < gt_stride)
		fail(w, "FORMAT/GT of the reference panel is missing or has fewer values per sample than at the first "
				"site, at site [" + siteText(w, rec) + "]");
	unsigned char* bits = referenceRow(row);
	// One-byte GT values (the usual storage) are read in place, wider ones
	// through a converted copy.
	if (fmt->type == BCF_BT_INT8) {
		const int8_t* gt = (const int8_t*)fmt->p;
		if (stride == gt_stride && contiguous_columns) return fill_contiguous_row(gt, gt_column.size(), bits);
		return fill_reference_row(gt, stride, gt_stride, gt_column, imap, ploidy_ref, bits);
	}
	int n = get_genotypes(w.panel_hdr, rec, &w.gt_buffer, &w.n_gt_buffer);
	if (n < (int)n_panel_samples * stride) fail(w, "Failed to read FORMAT/GT at site [" + siteText(w, rec) + "]");
	return fill_reference_row(w.gt_buffer, stride, gt_stride, gt_column, imap, ploidy_ref, bits);
}

void genotype_reader::readTargetLikelihoods(piece_reader& w, bcf1_t* target, bcf1_t* ref, uint64_t row) {
	const int E = H.max_ploidy + 1;
	const int N = (int)n_target_samples;
	int n;
	if (input_GL) n = get_format_float(w.target_hdr, target, "GL", &w.gl_buffer, &w.n_gl_buffer);
	else n = get_format_int32(w.target_hdr, target, "PL", &w.pl_buffer, &w.n_pl_buffer);
	// Without target sample there is no likelihood to read (and no count to divide by).
	if (N == 0 || n < 0) return;
	if (n / N != E) {
		// Every sample haploid: a record of three values per sample gives no likelihood.
		if (E == 2 && n / N == 3)
			for (int j = 0; j < N; j++) {
				const size_t third = (size_t)j * 3 + 2;
				if (input_GL ? !bcf_float_is_vector_end(w.gl_buffer[third])
							 : w.pl_buffer[third] != bcf_int32_vector_end)
					markThreeValues(w, j);
			}
		return;
	}

	int32_t P[3];
	for (int j = 0; j < N; j++) {
		if (input_GL) {
			for (int e = 0; e < E; e++) {
				float x = w.gl_buffer[(size_t)j * E + e];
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
			for (int e = 0; e < E; e++) P[e] = w.pl_buffer[(size_t)j * E + e];

		genotype* g = G.genotypes[j];
		// Of a haploid sample only the first two values are read.
		if (g->ploidy == 1 && E == 3 && P[2] != bcf_int32_vector_end) markThreeValues(w, j);
		if (absent(P[0]) || absent(P[1])) continue;
		int values = 2;
		if (g->ploidy > 1) {
			if (absent(P[2])) continue;
			values = 3;
		}
		for (int e = 0; e < values; e++)
			if (P[e] < 0) {
				std::string where = " for individual [" + g->name + "] at site [" + siteText(w, ref) + "]";
				if (!input_GL) fail(w, "Found negative value in FORMAT/PL" + where);
				if (P[e] == gl_not_a_number) fail(w, "Found a value that is not a number in FORMAT/GL" + where);
				fail(w, "Found positive value in FORMAT/GL" + where);
			}
		unsigned char* bytes = &g->likelihoods[(size_t)(g->ploidy + 1) * row];
		for (int e = 0; e < values; e++) bytes[e] = (unsigned char)(P[e] < 255 ? P[e] : 255);
	}
}

void genotype_reader::markThreeValues(const piece_reader& w, int sample) {
	// Read by this piece's thread only.
	std::vector<char>& seen = pieces[w.current].three_values;
	if (seen.empty()) seen.assign(n_target_samples, 0);
	seen[(size_t)sample] = 1;
}

void genotype_reader::warnThreeValues() const {
	uint64_t count = 0;
	std::string first;
	for (uint64_t j = 0; j < n_target_samples; j++) {
		bool seen = false;
		for (const piece& p : pieces) seen = seen || (!p.three_values.empty() && p.three_values[j]);
		if (!seen) continue;
		if (count++ == 0) first = target_names[j];
	}
	if (count == 0) return;
	const std::string field = input_GL ? "FORMAT/GL" : "FORMAT/PL";
	vrb.warning(stb.str(count) + (count == 1 ? " sample" : " samples") + " declared haploid in samples file [" +
				samples_file + "] " + (count == 1 ? "has" : "have") + " three values in " + field + " (first: [" +
				first + "]). A haploid sample's " + field + " holds two values (genotypes 0 and 1): " +
				(H.max_ploidy == 1 ? "with every target sample haploid, a record of three values per sample gives "
									 "no likelihood to any sample"
								   : "of three, the first two are read"));
}

void genotype_reader::readSite(piece_reader& w, bcf_srs_t* sr, uint64_t row) {
	bcf1_t* R = bcf_sr_get_line(sr, 1);
	bcf_unpack(R, BCF_UN_STR);
	variant* v = new variant(bcf_seqname(w.panel_hdr, R), (int)(R->pos + 1), R->d.id, R->d.allele[0],
							 R->d.allele[1], (int)row, 0, 0);
	pieces[w.current].variants.push_back(v);
	v->calt = readReferenceAlleles(w, R, row);
	v->cref = (unsigned int)(H.n_ref_hap - v->calt);
	if (bcf_sr_has_line(sr, 0)) {
		readTargetLikelihoods(w, bcf_sr_get_line(sr, 0), R, row);
		pieces[w.current].in_target++;
	}
}
