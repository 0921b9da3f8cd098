/*
 * Turns a hand-made chunk into VCF text: add() appends runs of sites that share one buffer flag
 * and one set of HS values, and vcf_text() prints the header, then one A to C record per site in
 * the order added. Empty fields leave their line or column out, so that tests can build chunks the
 * ligater must refuse.
 */
#include "chunk_fixture.h"

chunk_file& chunk_file::add(int from, int to, const std::string& buf, const std::vector<std::string>& hs) {
	// Both ends are included: add(1, 3, ...) makes three sites.
	for (int p = from; p <= to; p++) sites.push_back({p, buf, hs});
	return *this;
}

std::string chunk_file::vcf_text() const {
	std::string t = "##fileformat=VCFv4.2\n##contig=<ID=" + contig + ">\n";
	t += "##INFO=<ID=RAF,Number=A,Type=Float,Description=\"ALT allele frequency in the reference panel\">\n";
	t += "##INFO=<ID=AF,Number=A,Type=Float,Description=\"ALT allele frequency computed from DS/GP field across target "
		 "samples\">\n";
	if (fploidy == "2")
		t += "##INFO=<ID=INFO,Number=A,Type=Float,Description=\"TALVER info quality score for diploid samples\">\n";
	t += "##INFO=<ID=BUF,Number=A,Type=Integer,Description=\"Is it a variant site falling within buffer regions? "
		 "(0=no/1=yes)\">\n";
	t += "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Unphased genotypes\">\n";
	t += "##FORMAT=<ID=DS,Number=1,Type=Float,Description=\"Genotype dosage\">\n";
	t += "##FORMAT=<ID=GP,Number=3,Type=Float,Description=\"Genotype posteriors\">\n";
	t += "##FORMAT=<ID=HS,Number=1,Type=Integer,Description=\"Sampled haplotype pairs packed into intergers (max: 15 "
		 "pairs, see NMAIN header line)\">\n";
	if (!nmain.empty()) t += "##NMAIN=" + nmain + "\n";
	if (!fploidy.empty()) t += "##FPLOIDY=" + fploidy + "\n";
	t += "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT";
	for (const auto& s : samples) t += "\t" + s;
	t += "\n";
	for (const auto& site : sites) {
		t += contig + "\t" + std::to_string(site.pos) + "\t.\tA\tC\t.\t.\tRAF=0.25;AF=0.5";
		if (fploidy == "2") t += ";INFO=0.9";
		if (!site.buf.empty()) t += ";BUF=" + site.buf;
		t += site.hs.empty() ? "\tGT:DS:GP" : "\tGT:DS:GP:HS";
		for (size_t i = 0; i < samples.size(); i++) {
			// A sample without an entry in ploidy is written as diploid.
			bool haploid = i < ploidy.size() && ploidy[i] == 1;
			t += haploid ? "\t1:1:0,1" : "\t0/1:1:0,1,0";
			// A sample beyond the given HS texts gets 0, so the record keeps its full FORMAT.
			if (!site.hs.empty()) t += ":" + (i < site.hs.size() ? site.hs[i] : std::string("0"));
		}
		t += "\n";
	}
	return t;
}
