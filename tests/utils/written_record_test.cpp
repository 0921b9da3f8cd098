// A record that htslib wrote short (an allocation it did not check failed
// while it encoded the record) is told from a whole one, in BCF and in VCF.
#include "e2e.h"
#include "vcf_output.h"

#include <gtest/gtest.h>

#include <htslib/vcf.h>

#include <functional>

namespace {

struct written {
	bcf_hdr_t* hdr = nullptr;
	htsFile* fp = nullptr;
	bcf1_t* rec = nullptr;
	~written() {
		if (rec) bcf_destroy(rec);
		if (fp) hts_close(fp);
		if (hdr) bcf_hdr_destroy(hdr);
	}
};

// One record with INFO and FORMAT fields written to name; 20 samples, so a
// FORMAT/GP of 60 values has its count after its type.
void write_one(written& w, const std::string& name, const char* mode) {
	w.hdr = bcf_hdr_init("w");
	for (const char* line : {"##contig=<ID=chr20>", "##INFO=<ID=AF,Number=A,Type=Float,Description=\"x\">",
	                         "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"x\">",
	                         "##FORMAT=<ID=GP,Number=3,Type=Float,Description=\"x\">"})
		ASSERT_EQ(bcf_hdr_append(w.hdr, line), 0);
	for (int i = 0; i < 20; i++) bcf_hdr_add_sample(w.hdr, ("S" + std::to_string(i)).c_str());
	ASSERT_EQ(bcf_hdr_sync(w.hdr), 0);
	w.fp = hts_open(name.c_str(), mode);
	ASSERT_NE(w.fp, nullptr);
	ASSERT_EQ(bcf_hdr_write(w.fp, w.hdr), 0);
	w.rec = bcf_init();
	w.rec->rid = 0;
	w.rec->pos = 99;
	ASSERT_EQ(bcf_update_alleles_str(w.hdr, w.rec, "A,AACGTACGTACGTACGT"), 0);
	const float af = 0.25f;
	ASSERT_EQ(bcf_update_info_float(w.hdr, w.rec, "AF", &af, 1), 0);
	std::vector<int32_t> gt(40, bcf_gt_phased(1));
	std::vector<float> gp(60, 0.5f);
	ASSERT_EQ(bcf_update_genotypes(w.hdr, w.rec, gt.data(), 40), 0);
	ASSERT_EQ(bcf_update_format_float(w.hdr, w.rec, "GP", gp.data(), 60), 0);
	ASSERT_EQ(bcf_write(w.fp, w.hdr, w.rec), 0);
}

}  // namespace

TEST(WrittenRecord, BcfRecordCutShortIsNotWhole) {
	e2e::scratch_dir dir;
	written w;
	write_one(w, dir.path("x.bcf"), "wb");
	ASSERT_TRUE(written_record_whole(w.fp, w.rec));
	const size_t shared = w.rec->shared.l, indiv = w.rec->indiv.l;
	struct cut {
		std::string what;
		size_t shared, indiv;
	};
	// Cut inside the alleles, at the start of INFO, inside GP, and a FORMAT field lost whole.
	for (const cut& c : std::vector<cut>{{"shared - 1", shared - 1, indiv},
	                                     {"no INFO", shared - 6, indiv},
	                                     {"shared + 1", shared + 1, indiv},
	                                     {"indiv - 1", shared, indiv - 1},
	                                     {"no GP", shared, 2 + 2 + 40},
	                                     {"no FORMAT", shared, 0}}) {
		SCOPED_TRACE(c.what);
		w.rec->shared.l = c.shared;
		w.rec->indiv.l = c.indiv;
		EXPECT_FALSE(written_record_whole(w.fp, w.rec));
	}
	w.rec->shared.l = shared;
	w.rec->indiv.l = indiv;
	EXPECT_TRUE(written_record_whole(w.fp, w.rec));
}

TEST(WrittenRecord, VcfLineCutShortIsNotWhole) {
	e2e::scratch_dir dir;
	written w;
	write_one(w, dir.path("x.vcf.gz"), "wz");
	ASSERT_TRUE(written_record_whole(w.fp, w.rec));
	const std::string line(w.fp->line.s, w.fp->line.l);
	const size_t last_tab = line.rfind('\t');
	for (const std::string& cut : {line.substr(0, line.size() - 1), line.substr(0, last_tab) + "\n",
	                               line.substr(0, last_tab) + "\t\n", "\t" + line.substr(line.find('\t') + 1),
	                               line.substr(0, last_tab) + "\t\t" + line.substr(last_tab + 1)}) {
		SCOPED_TRACE(cut);
		w.fp->line.l = 0;
		kputs(cut.c_str(), &w.fp->line);
		EXPECT_FALSE(written_record_whole(w.fp, w.rec));
	}
}
