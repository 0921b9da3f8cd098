#include "synced_reader.h"

#include "genomic_region.h"
#include "memory_guard.h"
#include "run_files.h"
#include "string_utils.h"
#include "thread_budget.h"
#include "verbose.h"

#include <htslib/hts_log.h>
#include <htslib/tbx.h>
#include <htslib/vcf.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>

namespace {

// Indexes built for inputs that came without one. They stay out of the
// inputs' folders, which belong to the user and may be read-only, and are
// removed when the run ends, whether it succeeds or fails.
class built_indexes {
public:
	// The htslib name that opens filename with its built index, or empty.
	std::string opening_name(const std::string& filename) const {
		auto found = index_of.find(filename);
		return found == index_of.end() ? std::string() : filename + HTS_IDX_DELIM + found->second;
	}
	// Creates the file the index of filename is built into: a descriptor,
	// open until the index is written.
	int create_for(const std::string& filename) {
		if (folder.empty()) make_folder(filename);
		const std::string index = folder + "/" + std::to_string(index_of.size()) + ".csi";
		run_file* f = new_run_file(index, run_file_kind::temporary_file);
		int fd, error;
		{
			run_file_change change;
			add_run_file(f);
			fd = open(index.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
			error = errno;
		}
		if (fd < 0)
			vrb.error("Impossible to create a temporary file in [" + folder + "] for the index of [" + filename +
					  "]: " + strerror(error));
		index_of[filename] = index;
		return fd;
	}

private:
	std::string folder;
	std::map<std::string, std::string> index_of;

	void make_folder(const std::string& filename) {
		const char* tmp = getenv("TMPDIR");
		const std::string base = (tmp && *tmp) ? tmp : "/tmp";
		run_file* f = new_run_file(base + "/vestrix_index_XXXXXX", run_file_kind::temporary_folder);
		bool made;
		int error;
		{
			run_file_change change;
			made = mkdtemp(run_file_path(f)) != nullptr;
			error = errno;
			if (made) add_run_file(f);
		}
		if (!made)
			vrb.error("Impossible to create a temporary folder in [" + base + "] for the index of [" + filename +
					  "]: " + strerror(error));
		folder = run_file_path(f);
	}
};

built_indexes& run_indexes() {
	static built_indexes indexes;
	return indexes;
}

}  // namespace

std::string reader_file_name(const char* fname) {
	std::string name = fname;
	return name.substr(0, name.find(HTS_IDX_DELIM));
}

std::string failure_reason(int error) {
	if (error == EMFILE) return std::string(" (") + strerror(error) + ": raise the limit, ulimit -n)";
	return error ? std::string(" (") + strerror(error) + ")" : std::string();
}

void add_reader_building_index(bcf_srs_t* sr, const std::string& filename, int threads) {
	std::string built = run_indexes().opening_name(filename);
	if (!built.empty()) {
		if (!add_reader(sr, built))
			vrb.error("Problem opening/creating index file for [" + filename + "]");
		return;
	}
	// A missing index is expected here: htslib's own complaint would pass for an error.
	int level = hts_get_log_level();
	hts_set_log_level(HTS_LOG_OFF);
	errno = 0;
	int added = add_reader(sr, filename);
	int error = errno;
	hts_set_log_level((enum htsLogLevel)level);
	if (added) return;
	if (sr->errnum != idx_load_failed) vrb.error("Failed to open file: " + excerpt(filename) + failure_reason(error));
	bcf_sr_remove_reader(sr, sr->nreaders - 1);
	const int fd = run_indexes().create_for(filename);
	threads = threads_that_fit(threads, 1, "to index [" + filename + "]");
	// htslib writes into the file created here, even once an end has removed its name.
	const std::string into = "/proc/self/fd/" + std::to_string(fd);
	built = run_indexes().opening_name(filename);
	const std::string index = built.substr(built.find(HTS_IDX_DELIM) + strlen(HTS_IDX_DELIM));
	errno = 0;
	int ret = bcf_index_build3(filename.c_str(), access(into.c_str(), W_OK) == 0 ? into.c_str() : index.c_str(), 14,
							   threads);
	error = errno;
	close(fd);
	if (ret != 0) {
		if (ret == -2) vrb.error("index: failed to open " + filename + failure_reason(error));
		else if (ret == -3) vrb.error("index: " + filename + " is in a format that cannot be usefully indexed");
		else vrb.error("index: failed to create index for " + filename + failure_reason(error));
	}
	if (!add_reader(sr, built)) vrb.error("Problem opening/creating index file for [" + filename + "]");
	vrb.bullet("Index file for [" + filename + "] has been successfully created.\n");
}

int add_reader(bcf_srs_t* sr, const std::string& name) {
	// The reader's pool is given to the file once its header is read: htslib
	// gives a compressed file a thread of its own without checking that it
	// started, and reading the header through it would wait for ever.
	htsThreadPool* pool = sr->p;
	sr->p = nullptr;
	errno = 0;
	const int added = bcf_sr_add_reader(sr, name.c_str());
	const int error = errno;
	sr->p = pool;
	if (!added && error == ENOMEM) out_of_memory("to open [" + reader_file_name(name.c_str()) + "]");
	if (!added) {
		errno = error;
		return added;
	}
	htsFile* file = sr->readers[sr->nreaders - 1].file;
	if (pool && file->format.compression == bgzf) {
		const thread_census census;
		const std::string what = "to read [" + reader_file_name(name.c_str()) + "]";
		if (hts_set_thread_pool(file, pool) < 0) vrb.error("Failed to start the htslib threads " + what);
		census.expect(1, what);
	}
	return added;
}

void start_reader_threads(bcf_srs_t* sr, int threads, int n_files, const std::string& files) {
	threads = threads_that_fit(threads, n_files, "to read " + files);
	if (threads <= 0) return;
	errno = 0;
	if (bcf_sr_set_threads(sr, threads) < 0)
		vrb.error("Failed to start " + std::to_string(threads) + " htslib threads to read " + files +
				  failure_reason(errno) + ": try fewer with --thread");
}

std::vector<std::string> indexed_contigs(const bcf_sr_t* reader) {
	int n = 0;
	const char** names = reader->tbx_idx ? tbx_seqnames(reader->tbx_idx, &n)
										 : bcf_index_seqnames(reader->bcf_idx, reader->header, &n);
	std::vector<std::string> contigs(names, names + n);
	free(names);
	return contigs;
}

std::string set_region_option(bcf_srs_t* sr, const std::string& region, const std::string& input) {
	// htslib takes commas for separators of its list: it gets the region without thousands separators.
	std::vector<genomic_region> parsed;
	std::string why;
	if (!read_region_list(region, largest_indexed_position, parsed, why)) {
		bcf_sr_destroy(sr);
		vrb.error("Impossible to jump to region [" + region + "] in [" + input + "]: " + why + " (--region)");
	}
	const std::string regions = region_list_text(parsed);
	if (bcf_sr_set_regions(sr, regions.c_str(), 0) == -1 || sr->regions->nseqs == 0) {
		bcf_sr_destroy(sr);
		vrb.error("Impossible to jump to region [" + region + "] in [" + input + "]");
	}
	return regions;
}
