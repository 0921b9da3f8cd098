/*
 * Cuts the records of a region into windows by repeated halving and writes one tab-separated line
 * per final window. chunk() loads the positions and starts split() on the whole index range;
 * split() either divides its range or adds buffers and writes it. Left halves are handled first,
 * so lines and chunk indices follow the order of the positions.
 */
#include "chunker.h"

#include "random_number_generator.h"
#include "string_utils.h"
#include "timer.h"
#include "verbose.h"
#include "staged_file.h"

void chunker::chunk() {
	rng.reseed(options["seed"].as<int>());
	window_size = options["window-size"].as<int>();
	buffer_size = options["buffer-size"].as<int>();
	window_count = options["window-count"].as<int>();
	buffer_count = options["buffer-count"].as<int>();

	std::string region = options["region"].as<std::string>();
	std::string output = options["output"].as<std::string>();
	readData(options["input"].as<std::string>(), region, options["thread"].as<int>());
	// split() reads the first and last position of its range, so an empty vector must not reach
	// it.
	if (positions.empty())
		vrb.error("No markers in region: " + region + ". Check chromosome name and start/end positions.");

	int chunk_index = 0;
	vrb.title("Splitting data into chunks and writting to [" + output + "]");
	output_file fd(output);
	if (fd.fail_to_open()) vrb.error("Impossible to create output file [" + output + "]");
	split(fd, chunk_index, chromosome, 0, (int)positions.size() - 1);
	vrb.bullet("#chunks = " + stb.str(chunk_index));
	// The file is closed before it is published, so that no line is still waiting in the stream.
	close_written_file(fd, output);
	publish_outputs();
	print_total_running_time(true);
}

// Both indices are inclusive and the positions must be in ascending order. chunk_index is shared
// by reference across the recursion, which keeps the numbering continuous.
void chunker::split(output_file& fd, int& chunk_index, std::string& chr, int start_idx, int stop_idx) {
	const std::vector<int>& P = positions;
	const long long size = (long long)P.size();
	const int n = stop_idx - start_idx + 1;
	const int L = P[stop_idx] - P[start_idx] + 1;

	// Records sharing a position never straddle a window boundary.
	int m = start_idx + n / 2;
	while (m < stop_idx && P[m + 1] == P[m]) m++;

	// An empty right part is never split off, whatever --window-count says.
	bool divide = (m < stop_idx) && (m - start_idx + 1 >= window_count) && (P[m] - P[start_idx] + 1 >= window_size) &&
				  (stop_idx - m >= window_count) && (P[stop_idx] - P[m + 1] + 1 >= window_size);
	// Both halves must reach both minimums. With distinct positions and a --window-count of 1000,
	// 2000 records split into 1001 and 999, so the window stays whole; 2001 split into 1001 and
	// 1000 and may divide if both spans are long enough.
	if (divide) {
		vrb.bullet("Internal window [" + chr + ":" + stb.str(P[start_idx]) + "-" + stb.str(P[stop_idx]) +
				   "] / L=" + stb.str(L) + "bp / C=" + stb.str(n));
		split(fd, chunk_index, chr, start_idx, m);
		split(fd, chunk_index, chr, m + 1, stop_idx);
		return;
	}

	// The left buffer starts one record further out than the right one ends.
	// A negative count acts as 0, so that the buffers never reach into the window.
	const long long bc = buffer_count < 0 ? 0 : buffer_count;
	// With bc = 100 and start_idx = 500, a starts at 399 and moves left until the buffer spans
	// buffer_size or the data begins. With start_idx at 100 or less, the buffer takes in
	// everything from record 0.
	long long a = 0;
	if (start_idx > bc) {
		a = (long long)start_idx - bc - 1;
		while (a > 0 && P[start_idx] - P[a] + 1 < buffer_size) a--;
	}
	long long z = size - 1;
	// Widening to long long before the addition keeps a very large --buffer-count from
	// overflowing. Past the end, z stays on the last record.
	if ((long long)stop_idx + bc < size) {
		z = (long long)stop_idx + bc;
		while (z < size - 1 && P[z] - P[stop_idx] + 1 < buffer_size) z++;
	}

	std::string window = chr + ":" + stb.str(P[start_idx]) + "-" + stb.str(P[stop_idx]);
	std::string buffered = chr + ":" + stb.str(P[a]) + "-" + stb.str(P[z]);
	vrb.bullet("Terminal window [" + stb.str(chunk_index) + "] -buffer:[" + window + "] / +buffer:[" + buffered +
			   "] / L=" + stb.str(L) + "bp / C=" + stb.str(n));
	fd << chunk_index << "\t" << chr << "\t" << buffered << "\t" << window << "\t" << L << "\t" << n << "\n";
	chunk_index++;
}
