#!/usr/bin/env bash
# Benchmark of VESTRIX_phase on a simulated region: wall time, CPU time and
# peak memory with one thread and with every core, and the parallel speed-up.
# Usage: bash scripts/bench_phase.sh [build-dir]
# Sizes can be changed through REF, TARGETS, SITES, LENGTH and DEPTH; REPEAT
# runs each thread count that many times and reports the median wall time
# (useful on a machine shared with other jobs).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build}
REF=${REF:-2000}
TARGETS=${TARGETS:-200}
SITES=${SITES:-20000}
LENGTH=${LENGTH:-2000000}
DEPTH=${DEPTH:-1}
REPEAT=${REPEAT:-1}
CORES=$(nproc)

bash scripts/install_deps.sh >/dev/null
cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$BUILD" -j"$CORES" --target VESTRIX_phase vestrix_simulate >/dev/null
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT

"$BUILD/bin/vestrix_simulate" --output "$WORK/sim" --reference-samples "$REF" --target-samples "$TARGETS" \
	--sites "$SITES" --length "$LENGTH" --depth "$DEPTH" --seed 1 --thread "$CORES" >/dev/null
echo "data: $REF reference samples, $TARGETS targets, $SITES sites over $LENGTH bp, depth ${DEPTH}x"

declare -A WALL
for threads in 1 "$CORES"; do
	walls=()
	for ((r = 1; r <= REPEAT; r++)); do
		/usr/bin/time -v -o "$WORK/time.txt" "$BUILD/bin/VESTRIX_phase" \
			--input "$WORK/sim.target.bcf" --reference "$WORK/sim.reference.bcf" --map "$WORK/sim.gmap.txt" \
			--input-region "chr20:1-$LENGTH" --output-region "chr20:1-$LENGTH" --output "$WORK/out.$threads.bcf" \
			--thread "$threads" >"$WORK/log.$threads.txt"
		wall=$(awk -F': ' '/Elapsed \(wall clock\)/ {n = split($2, t, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + t[i]; print s}' "$WORK/time.txt")
		user=$(awk -F': ' '/User time/ {print $2}' "$WORK/time.txt")
		sys=$(awk -F': ' '/System time/ {print $2}' "$WORK/time.txt")
		rss=$(awk -F': ' '/Maximum resident set size/ {printf "%.1f", $2 / 1024}' "$WORK/time.txt")
		cpu=$(awk -v u="$user" -v s="$sys" 'BEGIN {print u + s}')
		walls+=("$wall")
		printf "threads=%-3s wall=%8.2fs cpu=%8.2fs peak_rss=%8s MiB\n" "$threads" "$wall" "$cpu" "$rss"
		grep -E 'HMM imputation \[#states' "$WORK/log.$threads.txt" | tail -1 | sed 's/^.*\r//; s/^/    last iteration: /'
	done
	WALL[$threads]=$(printf "%s\n" "${walls[@]}" | sort -g | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}')
	if [ "$REPEAT" -gt 1 ]; then
		printf "threads=%-3s median wall of %s runs: %.2fs\n" "$threads" "$REPEAT" "${WALL[$threads]}"
	fi
done
if [ "$CORES" -gt 1 ]; then
	awk -v a="${WALL[1]}" -v b="${WALL[$CORES]}" -v c="$CORES" 'BEGIN {printf "speed-up with %s threads: %.2fx\n", c, a / b}'
fi
