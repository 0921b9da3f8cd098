#!/usr/bin/env bash
# The whole road of an imputation on a simulated chromosome region, run by the
# workflow engine (workflow/Snakefile) on the cores of this machine:
#   simulate -> chunk -> phase and index every chunk -> ligate -> sample --solve
#   -> concordance against the truth -> stats.
# Run again after an interruption, it finishes the missing jobs only.
# Usage: bash scripts/run_road.sh [--small] [--no-setup] [--bin DIR] [--out DIR] [--cores N] [--profile DIR]
#                                 [--configfile FILE] [--config KEY=VALUE] [-- snakemake options]
#   --small       a smaller example (the end-to-end tests use it)
#   --no-setup    do not install dependencies or build (use --bin)
#   --bin DIR     folder holding the built programs (default build/bin)
#   --out DIR     where every file of the road goes (default road_output)
#   --cores N     cores for the jobs (default: every core of the machine)
#   --profile DIR how the engine runs the jobs (default workflow/profiles/local;
#                 scripts/slurm_local.sh gives workflow/profiles/slurm)
#   --configfile  more settings on top of the example's (repeatable)
#   --config      one setting, e.g. --config phase_threads=2 (repeatable)
set -euo pipefail
cd "$(dirname "$0")/.."

fail() {
	echo "ERROR: $1" >&2
	exit 1
}

SETUP=1 BIN=build/bin OUT=road_output CORES=all PROFILE=$PWD/workflow/profiles/local
CONFIGFILES=("$PWD/workflow/config/example.yaml") CONFIG=() ENGINE=()
# Every argument is checked before anything is made.
while [ $# -gt 0 ]; do
	case "$1" in
	--bin | --out | --cores | --profile | --configfile | --config) [ $# -ge 2 ] || fail "$1 needs a value" ;;
	esac
	case "$1" in
	--small) CONFIGFILES+=("$PWD/workflow/config/example_small.yaml") ;;
	--no-setup) SETUP=0 ;;
	--bin) BIN=$2; shift ;;
	--out) OUT=$2; shift ;;
	--cores) CORES=$2; shift ;;
	--profile)
		[ -d "$2" ] || fail "cannot find the profile folder [$2] (--profile)"
		PROFILE=$(cd "$2" && pwd); shift ;;
	--configfile)
		[ -e "$2" ] || fail "cannot find the config file [$2] (--configfile)"
		[ -f "$2" ] && [ -r "$2" ] || fail "cannot read the config file [$2] (--configfile)"
		CONFIGFILES+=("$(cd "$(dirname "$2")" && pwd)/$(basename "$2")"); shift ;;
	--config) CONFIG+=("$2"); shift ;;
	--) shift; ENGINE=("$@"); break ;;
	*) echo "run_road.sh: unknown argument $1" >&2; exit 1 ;;
	esac
	shift
done

if [ "$SETUP" = 1 ]; then
	bash scripts/install_deps.sh
	cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
	cmake --build build -j"$(nproc)" --target VESTRIX_phase VESTRIX_chunk VESTRIX_ligate VESTRIX_sample \
		VESTRIX_concordance VESTRIX_stats vestrix_simulate
	BIN=build/bin
fi

[ -d "$BIN" ] || fail "cannot find the folder of the programs [$BIN] (--bin)"
BIN=$(cd "$BIN" && pwd)
why=$(mkdir -p -- "$OUT" 2>&1) || fail "cannot make the output folder [$OUT] (--out): ${why##*: }"
OUT=$(cd "$OUT" && pwd)

# Two runs must not share a folder. Holding this lock, a lock the engine left
# behind can only come from a run that was killed, and is removed.
exec 9> "$OUT/.run_road.lock"
flock -w 10 9 || { echo "run_road.sh: another run is using $OUT" >&2; exit 1; }
engine=(snakemake --snakefile "$PWD/workflow/Snakefile" --directory "$OUT" --configfile "${CONFIGFILES[@]}"
	--config bin="$BIN" "${CONFIG[@]}")
if [ -n "$(ls -A "$OUT/.snakemake/locks" 2>/dev/null)" ]; then
	"${engine[@]}" --unlock >/dev/null
fi
"${engine[@]}" --profile "$PROFILE" --cores "$CORES" "${ENGINE[@]}"

for a in "${ENGINE[@]}"; do
	case "$a" in -n | --dry-run | --dryrun) exit 0 ;; esac
done
# The contigs of this run and whether it computes statistics, from the settings
# as the engine reads them: the config files in order, then --config (a value
# in YAML, else plain text).
# The engine's own Python has the YAML reader.
for python in "$(sed -n '1s/^#!//p' "$(command -v snakemake)")" python3; do
	$python -c 'import yaml' 2>/dev/null && break
done
settings=$($python - "$PWD/workflow/config/config.yaml" "${CONFIGFILES[@]}" -- "${CONFIG[@]}" <<'PY'
import sys
import yaml

args = sys.argv[1:]
split = args.index("--")
config = {}
for path in args[:split]:
    with open(path) as f:
        config.update(yaml.safe_load(f) or {})
for setting in args[split + 1:]:
    key, _, value = setting.partition("=")
    try:
        config[key] = yaml.safe_load(value)
    except yaml.YAMLError:
        config[key] = value
value = config.get("contigs") or []
if not isinstance(value, list):
    value = str(value).strip("[]").replace(",", " ").split()
print(" ".join(str(v) for v in value))
print(str(config.get("stats")).lower() in ("true", "yes", "1"))
PY
)
read -r -a contigs <<< "${settings%$'\n'*}"
coordinates=() chunks=() ligated=() haplotypes=() reports=()
for c in "${contigs[@]}"; do
	coordinates+=("$c/chunks.txt")
	chunks+=("$c/chunks/chunk_*.bcf")
	ligated+=("$c/ligated.bcf")
	haplotypes+=("$c/haplotypes.bcf")
	for f in "$OUT/concordance/$c/"*.error.spl.txt.gz; do
		[ -e "$f" ] || continue
		group=${f##*/}
		reports+=("concordance/$c/${group%.error.spl.txt.gz}.{error.spl,error.grp,error.cal,rsquare.grp,rsquare.spl}.txt.gz")
	done
done
echo
echo "Outputs of the road (all under $OUT):"
echo "  simulated panel, targets, truth, map : example/sim.{reference,target,truth}.bcf example/sim.gmap.txt"
echo "  chunk coordinates                    : ${coordinates[*]}"
echo "  phased chunk files (CSI-indexed)     : ${chunks[*]}"
echo "  ligated file (CSI-indexed)           : ${ligated[*]}"
echo "  solved haplotype pairs               : ${haplotypes[*]}"
[ ${#reports[@]} = 0 ] || echo "  concordance reports                  : ${reports[*]}"
[ "${settings##*$'\n'}" != True ] || echo "  quality statistics                   : stats.var.bed stats.spl.txt"
echo "  logs of every job                    : logs/"
if [ -e "$OUT/accuracy.txt" ]; then
	echo
	cat "$OUT/accuracy.txt"
fi
