#!/usr/bin/env bash
# The main job on a small example: installs the dependencies, builds the suite,
# simulates a reference panel and 1x target samples (fixed seed, so the example
# is the same on every machine) and phases/imputes them with VESTRIX_phase.
# Usage: bash scripts/run_example.sh [build-dir]   (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build}
bash scripts/install_deps.sh
cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$BUILD" -j"$(nproc)" --target VESTRIX_phase vestrix_simulate
EXAMPLE="$BUILD/example"
mkdir -p "$EXAMPLE"

"$BUILD/bin/vestrix_simulate" --output "$EXAMPLE/example" --reference-samples 500 --target-samples 20 \
	--sites 5000 --length 2000000 --start 1 --depth 1 --chr chr20 --seed 2024
# Phase the whole simulated region, writing the central megabase as the window.
"$BUILD/bin/VESTRIX_phase" --input "$EXAMPLE/example.target.bcf" --reference "$EXAMPLE/example.reference.bcf" \
	--map "$EXAMPLE/example.gmap.txt" --input-region chr20:1-2000000 --output-region chr20:500001-1500000 \
	--output "$EXAMPLE/example.phased.bcf" --thread "$(nproc)" --log "$EXAMPLE/example.phased.log"

echo
echo "Phased and imputed chunk file: $EXAMPLE/example.phased.bcf (log: $EXAMPLE/example.phased.log)"
echo "True genotypes of the target samples, for comparison: $EXAMPLE/example.truth.bcf"
echo "First records (bcftools query):"
{ bcftools query -f '%CHROM:%POS %REF>%ALT RAF=%RAF AF=%AF INFO=%INFO/INFO BUF=%INFO/BUF [ %GT:%DS]\n' \
	"$EXAMPLE/example.phased.bcf" || true; } | head -3 | cut -c1-160
