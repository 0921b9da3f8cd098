#include "genotype_writer.h"

#include "vcf_output.h"
#include "memory_guard.h"
#include "string_utils.h"
#include "timer.h"
#include "tool_skeleton.h"
#include "thread_team.h"
#include "verbose.h"

#include <htslib/hts.h>
#include <htslib/vcf.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <vector>

namespace {

// Blocks of the output queued for compression.
const int compressed_blocks_ahead = 64;

inline float r3(float x) { return roundf(1000.0f * x) / 1000.0f; }

}  // namespace

genotype_writer::genotype_writer(const haplotype_set& H, const genotype_set& G, const variant_map& V)
	: H(H), G(G), V(V) {}

genotype_writer::~genotype_writer() {}

// Encodes the records of runs of consecutive sites, with its own work arrays.
class genotype_writer::site_encoder {
public:
	site_encoder(const genotype_writer& w, const bcf_hdr_t* hdr, const std::string& output, int output_start,
				 int output_stop)
		: H(w.H), G(w.G), V(w.V), hdr(hdr), output(output), output_start(output_start), output_stop(output_stop),
		  N(G.n_samples), mp(H.max_ploidy), gt(std::max(1, mp * N)), hs(std::max(1, N)), ds(std::max(1, N)),
		  gp(std::max(1, (mp + 1) * N)), cursor(N, 0) {}

	// Places the cursors at the first stored posterior of site v or later.
	void seek(uint64_t v) {
		for (int i = 0; i < N; i++) {
			const std::vector<inferred_genotype>& post = G.genotypes[i]->posteriors;
			cursor[i] = (size_t)(std::lower_bound(post.begin(), post.end(), inferred_genotype((int)v, 0, 0, 0)) -
								 post.begin());
		}
	}

	// Site v into rec; the sites of one encoder come in increasing order after a seek.
	void encode(uint64_t v, bcf1_t* rec) {
		const variant* var = V.vec_pos[v];
		bcf_clear1(rec);
		rec->rid = bcf_hdr_name2id(hdr, var->chr.c_str());
		rec->pos = var->bp - 1;
		std::string alleles = var->ref + "," + var->alt;
		if (bcf_update_id(hdr, rec, var->id.c_str()) < 0 || bcf_update_alleles_str(hdr, rec, alleles.c_str()) < 0)
			failed(v);
		for (auto& g : gt) g = bcf_gt_unphased(0);

		float sum_d = 0.0f, sum_dd = 0.0f, sum_e = 0.0f;
		for (int i = 0; i < N; i++) {
			const genotype* g = G.genotypes[i];
			const bool diploid = g->ploidy > 1;
			float* p = &gp[(mp + 1) * i];
			float d = 0.0f, e = 0.0f;
			int32_t h = 0;
			const std::vector<inferred_genotype>& post = g->posteriors;
			if (cursor[i] < post.size() && post[cursor[i]].variant_idx == (int)v) {
				const inferred_genotype& ig = post[cursor[i]++];
				gt[mp * i] = bcf_gt_unphased((int)g->H0[v]);
				p[0] = r3(ig.P0);
				p[1] = r3(ig.P1);
				if (diploid) {
					gt[mp * i + 1] = bcf_gt_unphased((int)g->H1[v]);
					const float q = (1.0f - ig.P1) - ig.P0;
					p[2] = (q < 0.0f) ? 0.0f : r3(q);
					d = (p[2] + p[2]) + p[1];
					e = p[1] + 4.0f * p[2];
				} else {
					d = p[1];
					e = p[1];
				}
				h = ig.hs;
			} else {
				p[0] = 1.0f;
				p[1] = 0.0f;
				if (diploid) p[2] = 0.0f;
			}
			if (!diploid && mp == 2) {
				gt[mp * i + 1] = bcf_int32_vector_end;
				bcf_float_set_vector_end(p[2]);
			}
			ds[i] = r3(d);
			hs[i] = h;
			sum_d += d;
			sum_dd += d * d;
			sum_e += e;
		}

		const int32_t buf = (var->bp < output_start || var->bp > output_stop) ? 1 : 0;
		const float raf = (float)var->calt / (float)(uint32_t)(var->cref + var->calt);
		const float n_target_hap = (float)H.n_target_hap;
		// Without target haplotypes there is no frequency: AF is written missing, not NaN.
		float af;
		if (n_target_hap > 0) af = sum_d / n_target_hap;
		else bcf_float_set_missing(af);
		bool ok = bcf_update_info_float(hdr, rec, "RAF", &raf, 1) >= 0;
		ok = ok && bcf_update_info_float(hdr, rec, "AF", &af, 1) >= 0;
		if (H.fploidy == 2) {
			float info = 1.0f;
			if (af > 0.0f && af < 1.0f) {
				const float x = 1.0f - (sum_e - sum_dd) / ((n_target_hap * af) * (1.0f - af));
				info = (x < 0.0f) ? 0.0f : r3(x);
			}
			ok = ok && bcf_update_info_float(hdr, rec, "INFO", &info, 1) >= 0;
		}
		ok = ok && bcf_update_info_int32(hdr, rec, "BUF", &buf, 1) >= 0;
		ok = ok && bcf_update_genotypes(hdr, rec, gt.data(), mp * N) >= 0;
		ok = ok && bcf_update_format_float(hdr, rec, "DS", ds.data(), N) >= 0;
		ok = ok && bcf_update_format_float(hdr, rec, "GP", gp.data(), (mp + 1) * N) >= 0;
		ok = ok && bcf_update_format_int32(hdr, rec, "HS", hs.data(), N) >= 0;
		if (!ok) failed(v);
	}

	// What the run was doing at record v, for the out-of-memory message.
	std::string to_encode(uint64_t v) const {
		const variant* var = V.vec_pos[v];
		return "to encode the record [" + var->chr + ":" + std::to_string(var->bp) + "_" + var->ref + "_" + var->alt +
			   "] of file [" + output + "]";
	}

private:
	const haplotype_set& H;
	const genotype_set& G;
	const variant_map& V;
	const bcf_hdr_t* hdr;
	const std::string& output;
	const int output_start, output_stop;
	const int N, mp;
	std::vector<int32_t> gt, hs;
	std::vector<float> ds, gp;
	std::vector<size_t> cursor;

	// The fields of a record are built in htslib's buffers: only memory can
	// be short (the header declares every field).
	[[noreturn]] void failed(uint64_t v) const { out_of_memory(to_encode(v)); }
};

void genotype_writer::writeGenotypes(std::string output, int output_start, int output_stop, int nmain,
									 int threads) const {
	tac.mark();
	if (V.size() == 0) vrb.error("No variant to write to file [" + output + "]");
	vrb.doing("Writing [" + output + "]");
	vcf_output out(output);
	const std::string mode = out.mode();
	// Records are handed over a block at a time: a queue deep enough for the
	// blocks of a batch keeps the writing from waiting on the compression.
	if (threads > 1) out.compress_with(threads, compressed_blocks_ahead);

	bcf_hdr_t* hdr = bcf_hdr_init("w");
	if (!hdr) out_of_memory("to build the header of [" + output + "]");
	auto append_header_line = [&output](bcf_hdr_t* h, const std::string& line) {
		if (bcf_hdr_append(h, line.c_str()) < 0) out_of_memory("to build the header of [" + output + "]");
	};
	append_header_line(hdr, "##fileDate=" + run_date());
	append_header_line(hdr, "##source=VESTRIX_phase v1.1.1");
	append_header_line(hdr, "##contig=<ID=" + V.vec_pos[0]->chr + ">");
	append_header_line(hdr, "##INFO=<ID=RAF,Number=A,Type=Float,Description=\"ALT allele frequency in the reference panel\">");
	append_header_line(hdr, "##INFO=<ID=AF,Number=A,Type=Float,Description=\"ALT allele frequency computed from DS/GP field across target samples\">");
	if (H.fploidy == 2)
		append_header_line(hdr, "##INFO=<ID=INFO,Number=A,Type=Float,Description=\"TALVER info quality score for diploid samples\">");
	append_header_line(hdr, "##INFO=<ID=BUF,Number=A,Type=Integer,Description=\"Is it a variant site falling within buffer regions? (0=no/1=yes)\">");
	append_header_line(hdr, "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Unphased genotypes\">");
	append_header_line(hdr, "##FORMAT=<ID=DS,Number=1,Type=Float,Description=\"Genotype dosage\">");
	append_header_line(hdr, "##FORMAT=<ID=GP,Number=3,Type=Float,Description=\"Genotype posteriors\">");
	append_header_line(hdr, "##FORMAT=<ID=HS,Number=1,Type=Integer,Description=\"Sampled haplotype pairs packed into intergers (max: 15 pairs, see NMAIN header line)\">");
	append_header_line(hdr, "##NMAIN=" + std::to_string(nmain));
	append_header_line(hdr, "##FPLOIDY=" + std::to_string(H.fploidy));
	for (int i = 0; i < G.n_samples; i++)
		if (bcf_hdr_add_sample(hdr, G.genotypes[i]->name.c_str()) < 0)
			vrb.error("Impossible to add the sample [" + G.genotypes[i]->name + "] to the header of [" + output + "]");
	if (bcf_hdr_add_sample(hdr, NULL) < 0 || bcf_hdr_sync(hdr) < 0)
		out_of_memory("to build the header of [" + output + "]");
	out.write_header(hdr, "Failed to write header to file [" + output + "]");

	// Records are encoded a batch at a time, each thread a run of sites of the
	// batch, and written in order by this thread while the others encode the
	// next batch and htslib's threads compress the blocks. Encoders hand over
	// records made ready to write (bcf_copy serialises its source): the
	// writing is then a copy into the blocks.
	thread_team team(std::max(1, threads));
	const int members = team.size();
	const int encoding = std::max(1, members - 1);
	const uint64_t L = V.size();
	const uint64_t per_member = 256;
	const uint64_t batch = per_member * (uint64_t)encoding;
	std::vector<bcf1_t*> records[2];
	for (std::vector<bcf1_t*>& set : records) {
		set.resize(members > 1 ? std::min<uint64_t>(batch, L) : 0);
		for (bcf1_t*& r : set)
			if (!(r = bcf_init1())) out_of_memory("for the records of [" + output + "]");
	}
	std::vector<bcf1_t*> scratch(members);
	for (bcf1_t*& r : scratch)
		if (!(r = bcf_init1())) out_of_memory("for the records of [" + output + "]");
	std::vector<site_encoder> encoders;
	for (int m = 0; m < members; m++) encoders.emplace_back(*this, hdr, output, output_start, output_stop);
	const uint64_t n_batch = (L + batch - 1) / batch;
	auto sites_of = [&](uint64_t b, int e, uint64_t& from, uint64_t& to) {
		const uint64_t first = b * batch, n = std::min<uint64_t>(batch, L - first);
		from = first + n * (uint64_t)e / (uint64_t)encoding;
		to = first + n * (uint64_t)(e + 1) / (uint64_t)encoding;
	};
	const float step = (float)(1.0 / L);
	float progress = 0.0f;
	uint64_t failed = L;
	auto write = [&](uint64_t v, bcf1_t* rec) {
		if (failed < L) return;
		const vcf_output::written w = out.write(hdr, rec);
		if (w == vcf_output::written::failed) {
			failed = v;
			return;
		}
		if (w == vcf_output::written::cut_short) out_of_memory(encoders[0].to_encode(v));
		progress += step;
		vrb.progress("  * VCF writing", progress);
	};
	if (members == 1) {
		encoders[0].seek(0);
		for (uint64_t v = 0; v < L; v++) {
			encoders[0].encode(v, scratch[0]);
			write(v, scratch[0]);
		}
	} else {
		// Step s: batch s encoded by members 1 on, a run each, and batch s - 1
		// written by member 0. Each record is encoded alone: the runs change nothing.
		for (uint64_t s = 0; s <= n_batch; s++) {
			team.run([&](int m) {
				if (m == 0 && s > 0) {
					const uint64_t first = (s - 1) * batch, n = std::min<uint64_t>(batch, L - first);
					for (uint64_t i = 0; i < n; i++) write(first + i, records[(s - 1) & 1][i]);
					return;
				}
				if (s == n_batch || m == 0) return;
				uint64_t from, to;
				sites_of(s, m - 1, from, to);
				std::vector<bcf1_t*>& set = records[s & 1];
				encoders[m].seek(from);
				for (uint64_t v = from; v < to; v++) {
					encoders[m].encode(v, scratch[m]);
					if (!copy_record_whole(set[v - s * batch], scratch[m])) out_of_memory(encoders[m].to_encode(v));
				}
			});
		}
	}
	if (failed < L) {
		const variant* var = V.vec_pos[failed];
		call_failed("Failed to write the record [" + var->chr + ":" + std::to_string(var->bp) + "_" + var->ref + "_" +
						var->alt + "] to file [" + output + "]",
					out.error());
	}
	for (std::vector<bcf1_t*>& set : records)
		for (bcf1_t* r : set) bcf_destroy1(r);
	for (bcf1_t* r : scratch) bcf_destroy1(r);

	bcf_hdr_destroy(hdr);
	out.close("Non zero status when closing VCF/BCF file descriptor");
	out.finish();

	std::string label = (mode == "wz") ? "VCF writing [Compressed / N=" :
						(mode == "wb") ? "BCF writing [Compressed / N=" : "VCF writing [Uncompressed / N=";
	auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now() - tac.mark_time).count();
	const double elapsed = (uint32_t)(ns / 1000000) * 0.001;
	vrb.bullet(label + std::to_string(G.n_samples) + " / L=" + std::to_string(L) + "] (" + stb.str(elapsed, 2) + "s)");
}
