#!/usr/bin/env bash
# Mutation fuzzing of the VCF inputs of VESTRIX_phase, VESTRIX_concordance,
# VESTRIX_ligate and VESTRIX_snparray, run from the sanitizer build (built
# here by scripts/sanitize.sh --build-only). Reports crashes, hangs, sanitizer
# reports and exit-0 runs that used fewer records than the file holds; keeps
# each finding's files. Not part of CI.
# Usage: bash scripts/fuzz_inputs.sh [--mutants N] [--jobs J] [--seed S] [--timeout SEC] [--work DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${SANITIZE_BUILD:-build-sanitize}
bash scripts/sanitize.sh --build-only "$BUILD"
exec python3 scripts/fuzz_inputs.py --bin "$BUILD/bin" "$@"
