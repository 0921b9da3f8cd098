#!/usr/bin/env bash
# Builds VESTRIX_phase with ThreadSanitizer in its own build folder and runs it
# with several threads on simulated data; fails if TSan reports anything.
# Usage: bash scripts/tsan_phase.sh [build-dir]
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build-tsan}
bash scripts/install_deps.sh >/dev/null
cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DVESTRIX_TSAN=ON -DVESTRIX_TESTS=OFF -DVESTRIX_BENCHMARKS=OFF >/dev/null
cmake --build "$BUILD" -j"$(nproc)" --target VESTRIX_phase vestrix_simulate >/dev/null
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
"$BUILD/bin/vestrix_simulate" --output "$WORK/sim" --reference-samples 100 --target-samples 24 --sites 800 \
	--length 400000 --depth 1 --seed 3 >/dev/null
status=0
for threads in 4 8; do
	# halt_on_error makes any report fatal; exitcode tells it from a program error.
	if ! TSAN_OPTIONS="halt_on_error=1 exitcode=66" "$BUILD/bin/VESTRIX_phase" \
		--input "$WORK/sim.target.bcf" --reference "$WORK/sim.reference.bcf" --map "$WORK/sim.gmap.txt" \
		--input-region chr20:1-400000 --output-region chr20:1-400000 --output "$WORK/out.bcf" \
		--burnin 2 --main 2 --thread "$threads" >"$WORK/log.txt" 2>&1; then
		echo "tsan_phase: --thread $threads FAILED"
		grep -A30 'WARNING: ThreadSanitizer' "$WORK/log.txt" | head -60 || tail -20 "$WORK/log.txt"
		status=1
	else
		echo "tsan_phase: --thread $threads: no data race reported"
	fi
done
exit $status
