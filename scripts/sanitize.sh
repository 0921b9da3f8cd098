#!/usr/bin/env bash
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer in
# its own build folder, then runs the whole test suite and the small road of
# the programs under them. Fails on any sanitizer report, leaks included.
# Usage: bash scripts/sanitize.sh [--build-only] [build-dir]   (JOBS=6 by default)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_ONLY=0
if [ "${1:-}" = "--build-only" ]; then BUILD_ONLY=1; shift; fi
BUILD=${1:-build-sanitize}
JOBS=${JOBS:-6}
bash scripts/install_deps.sh >/dev/null
# GCC's -Wmaybe-uninitialized misfires inside <regex> once ASan instruments it.
FLAGS="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer -g -Wno-maybe-uninitialized"
cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DVESTRIX_BENCHMARKS=OFF -DCMAKE_CXX_FLAGS="$FLAGS" \
	-DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" >/dev/null
if ! cmake --build "$BUILD" -j"$JOBS" >"$BUILD/sanitize-build.log" 2>&1; then
	tail -40 "$BUILD/sanitize-build.log"
	exit 1
fi
[ "$BUILD_ONLY" = 1 ] && exit 0

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
mkdir "$WORK/reports"
# A report ends the process with exit code 66, which no test or road step
# expects (fatal errors exit with 1). ASan and LSan also write their reports
# to files, counted below, so that none can hide behind an expected failure.
# Leak detection stays on everywhere, fatal-error exits included: no
# suppression is needed, since what a fatal error abandons is still reachable
# from the stack frames and globals live at exit(), and LSan counts it as such.
export ASAN_OPTIONS="log_path=$WORK/reports/asan:exitcode=66:detect_leaks=1:strict_string_checks=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:exitcode=66"

status=0
echo "sanitize: test suite"
if ! (cd "$BUILD" && ctest -j"$JOBS" --output-on-failure >"$WORK/ctest.log" 2>&1); then
	grep -E -A40 "\*\*\*Failed|runtime error" "$WORK/ctest.log" | head -80 || true
	status=1
fi
grep -E "tests passed" "$WORK/ctest.log" || true
echo "sanitize: road (small)"
if bash scripts/run_road.sh --small --no-setup --bin "$BUILD/bin" --out "$WORK/road" >"$WORK/road.log" 2>&1; then
	echo "road finished"
else
	tail -30 "$WORK/road.log"
	status=1
fi
reports=$(find "$WORK/reports" -type f | wc -l)
echo "sanitize: $reports report file(s) from ASan/LSan"
if [ "$reports" -gt 0 ]; then
	for f in $(find "$WORK/reports" -type f | head -5); do
		echo "--- $f"
		head -40 "$f"
	done
	status=1
fi
[ "$status" = 0 ] && echo "sanitize: clean"
exit $status
