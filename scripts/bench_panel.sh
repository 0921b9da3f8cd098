#!/usr/bin/env bash
# Benchmark of VESTRIX_phase against reference panels of growing size: 50
# targets at 1x over 0.5 Mb, panels of 1,000, 4,000 and 16,000 samples (and
# 64,000 when the machine has the memory). For each panel and for 1 and 8
# threads: wall time, peak memory, the speed-up, and one iteration (mean over
# burn-in and main) split into the work between iterations (target columns,
# PBWT pass and the draws of the next one, on the main thread with its
# helpers; nothing else runs meanwhile) and the per-sample work, timed from
# the moments the log's lines are printed.
# Usage: bash scripts/bench_panel.sh [build-dir]
# PANELS (list of panel sizes), TARGETS, THREADS (the many-thread count),
# REPEAT (runs per point, the fastest kept), DATA (where the simulated panels
# are kept between runs) and PHASE (another VESTRIX_phase binary, to measure
# an older build on the same data) change the defaults.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build}
TARGETS=${TARGETS:-50}
LENGTH=500000
THREADS=${THREADS:-8}
REPEAT=${REPEAT:-1}
DATA=${DATA:-$BUILD/bench_panel_data}
PHASE=${PHASE:-$BUILD/bin/VESTRIX_phase}
if [ -z "${PANELS:-}" ]; then
	PANELS="1000 4000 16000"
	# The 64,000-sample panel needs about 6 GB at its peak (simulation and run).
	mem_kb=$(awk '/MemAvailable/ {print $2}' /proc/meminfo)
	[ "$mem_kb" -gt $((12 * 1024 * 1024)) ] && PANELS="$PANELS 64000"
fi

bash scripts/install_deps.sh >/dev/null
cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$BUILD" -j6 --target VESTRIX_phase vestrix_simulate >/dev/null
mkdir -p "$DATA"
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT

# The log's lines stamped with the time they are printed (titles and bullets
# are flushed as they end): the bullets show hundredths of a second only.
stamp() {
	python3 -u -c '
import sys, time
buf = b""
for chunk in iter(lambda: sys.stdin.buffer.read1(65536), b""):
	buf += chunk.replace(b"\r", b"\n")
	*lines, buf = buf.split(b"\n")
	now = time.monotonic()
	for line in lines:
		sys.stdout.write("%.6f %s\n" % (now, line.decode(errors="replace")))
'
}

# Mean over the burn-in and main iterations of stamped log $1: the work
# between two iterations (from the iteration title to the PBWT bullet: target
# columns, PBWT pass, and the start of the next pass) and the per-sample work
# (from there to the HMM bullet), in seconds.
per_iteration() {
	awk '
		/ (Burn-in|Main) iteration/ { start = $1; n++ }
		n && /PBWT building/ { between += $1 - start; pbwt = $1 }
		n && /HMM imputation \[#/ { hmm += $1 - pbwt }
		END { printf "%.4f %.4f\n", n ? between / n : 0, n ? hmm / n : 0 }' "$1"
}

printf "%-8s %-7s %-6s %9s %8s %10s %12s %12s %10s\n" ref_samp sites threads wall_s speedup peak_MiB \
	between_s hmm_s between%
for ref in $PANELS; do
	# Sites grow with the panel as in real data (about 280 x sqrt(samples)).
	sites=$(awk -v n="$ref" 'BEGIN {printf "%d", 280 * sqrt(n)}')
	sim="$DATA/panel$ref"
	if [ ! -s "$sim.reference.bcf.csi" ]; then
		"$BUILD/bin/vestrix_simulate" --output "$sim" --reference-samples "$ref" --target-samples "$TARGETS" \
			--sites "$sites" --length "$LENGTH" --depth 1 --seed 1 --thread 8 >/dev/null
	fi
	for threads in 1 "$THREADS"; do
		best=""
		for ((run = 0; run < REPEAT; run++)); do
			/usr/bin/time -v -o "$WORK/time.txt" "$PHASE" \
				--input "$sim.target.bcf" --reference "$sim.reference.bcf" --map "$sim.gmap.txt" \
				--input-region "chr20:1-$LENGTH" --output-region "chr20:1-$LENGTH" \
				--output "$WORK/out.$threads.bcf" --thread "$threads" | stamp >"$WORK/log.txt"
			wall=$(awk -F': ' '/Elapsed \(wall clock\)/ {n = split($2, t, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + t[i]; print s}' "$WORK/time.txt")
			if [ -z "$best" ] || awk -v a="$wall" -v b="$best" 'BEGIN {exit !(a < b)}'; then
				best=$wall
				rss=$(awk -F': ' '/Maximum resident set size/ {printf "%.0f", $2 / 1024}' "$WORK/time.txt")
				read -r between hmm < <(per_iteration "$WORK/log.txt")
			fi
		done
		[ "$threads" = 1 ] && one=$best
		speedup=$(awk -v a="$one" -v b="$best" 'BEGIN {printf "%.2f", a / b}')
		share=$(awk -v a="$between" -v b="$hmm" 'BEGIN {printf "%.1f", (a + b > 0) ? 100 * a / (a + b) : 0}')
		printf "%-8s %-7s %-6s %9.2f %8s %10s %12s %12s %10s\n" "$ref" "$sites" "$threads" "$best" "${speedup}x" \
			"$rss" "$between" "$hmm" "$share"
	done
	# Outputs must not depend on the thread count.
	if ! cmp -s <(bcftools view -H "$WORK/out.1.bcf") <(bcftools view -H "$WORK/out.$THREADS.bcf"); then
		echo "  outputs with 1 and $THREADS threads differ" >&2
	fi
done
