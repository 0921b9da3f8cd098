#!/usr/bin/env bash
# The whole road of an imputation on a simulated chromosome region:
#   chunk -> phase every chunk (several at once) -> ligate -> sample --solve
#   -> concordance against the truth -> stats.
# Usage: bash scripts/run_road.sh [--small] [--no-setup] [--bin DIR] [--out DIR]
#   --small     a smaller example (the end-to-end test uses it)
#   --no-setup  do not install dependencies or build (use --bin)
#   --bin DIR   folder holding the built programs (default build/bin)
#   --out DIR   where every file of the road goes (default road_output)
set -euo pipefail
cd "$(dirname "$0")/.."

SMALL=0 SETUP=1 BIN=build/bin OUT=road_output
while [ $# -gt 0 ]; do
	case "$1" in
	--small) SMALL=1 ;;
	--no-setup) SETUP=0 ;;
	--bin) BIN=$2; shift ;;
	--out) OUT=$2; shift ;;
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

CPUS=$(nproc)
if [ "$SMALL" = 1 ]; then
	REF=150 TGT=12 SITES=3000 LENGTH=1500000
	WSIZE=400000 WCOUNT=300 BSIZE=100000 BCOUNT=50
else
	REF=400 TGT=40 SITES=15000 LENGTH=4000000
	WSIZE=1000000 WCOUNT=1000 BSIZE=200000 BCOUNT=100
fi
# Several chunks at once, each with a share of the cores.
PARALLEL=4
THREADS=$(( CPUS / PARALLEL > 0 ? CPUS / PARALLEL : 1 ))

mkdir -p "$OUT/chunks" "$OUT/logs"
OUT=$(cd "$OUT" && pwd)
BIN=$(cd "$BIN" && pwd)
CHR=chr20
log() { echo "[road] $*"; }
# Runs one program with its screen output kept in logs/<name>.out; shows it on failure.
step() {
	local name=$1; shift
	"$@" > "$OUT/logs/$name.out" 2>&1 || { echo "run_road.sh: $name failed:" >&2; tail -n 20 "$OUT/logs/$name.out" >&2; exit 1; }
}

log "1/7 simulating $REF reference samples, $TGT targets at 1x, $SITES sites over $LENGTH bp"
step simulate "$BIN/vestrix_simulate" --output "$OUT/sim" --reference-samples "$REF" --target-samples "$TGT" \
	--sites "$SITES" --length "$LENGTH" --depth 1 --chr "$CHR" --seed 2024 --thread "$CPUS"

log "2/7 chunking the reference panel"
step chunk "$BIN/VESTRIX_chunk" --input "$OUT/sim.reference.bcf" --region "$CHR" --output "$OUT/chunks.txt" \
	--window-size "$WSIZE" --window-count "$WCOUNT" --buffer-size "$BSIZE" --buffer-count "$BCOUNT" \
	--log "$OUT/logs/chunk.log"
log "    $(wc -l < "$OUT/chunks.txt") chunks in $OUT/chunks.txt"

log "3/7 phasing every chunk ($PARALLEL at once, $THREADS threads each)"
phase_chunk() {
	"$BIN/VESTRIX_phase" --input "$OUT/sim.target.bcf" --reference "$OUT/sim.reference.bcf" --map "$OUT/sim.gmap.txt" \
		--input-region "$2" --output-region "$3" --output "$OUT/chunks/chunk_$1.bcf" --thread "$THREADS" \
		--log "$OUT/logs/phase_$1.log" > "$OUT/logs/phase_$1.out" 2>&1 ||
		{ echo "run_road.sh: VESTRIX_phase failed on chunk $1:" >&2; tail -n 20 "$OUT/logs/phase_$1.out" >&2; return 1; }
}
: > "$OUT/chunks.list"
failed=0
while IFS=$'\t' read -r idx chr inreg outreg rest; do
	echo "$OUT/chunks/chunk_$idx.bcf" >> "$OUT/chunks.list"
	phase_chunk "$idx" "$inreg" "$outreg" &
	while [ "$(jobs -rp | wc -l)" -ge "$PARALLEL" ]; do wait -n || failed=1; done
done < "$OUT/chunks.txt"
while [ "$(jobs -rp | wc -l)" -gt 0 ]; do wait -n || failed=1; done
wait || failed=1
[ "$failed" = 0 ] || { echo "run_road.sh: a phasing run failed" >&2; exit 1; }

log "4/7 ligating the chunks"
step ligate "$BIN/VESTRIX_ligate" --input "$OUT/chunks.list" --output "$OUT/ligated.bcf" --thread "$CPUS" \
	--log "$OUT/logs/ligate.log"

log "5/7 solving one haplotype pair per sample"
step sample "$BIN/VESTRIX_sample" --input "$OUT/ligated.bcf" --solve --output "$OUT/haplotypes.bcf" --thread "$CPUS" \
	--log "$OUT/logs/sample.log"

log "6/7 concordance of the imputed genotypes with the truth"
# The panel frequency that the phasing runs wrote (INFO/RAF) bins the variants.
echo "$CHR $OUT/ligated.bcf $OUT/sim.truth.bcf $OUT/ligated.bcf" > "$OUT/concordance.list"
step concordance "$BIN/VESTRIX_concordance" --input "$OUT/concordance.list" --output "$OUT/concordance" --gt-validation \
	--af-tag RAF --minDP 0 --minPROB 0.9 --thread "$CPUS" --bins 0 0.01 0.05 0.1 0.2 0.5 \
	--log "$OUT/logs/concordance.log"

log "7/7 quality statistics"
echo "$CHR $OUT/ligated.bcf" > "$OUT/stats.list"
step stats "$BIN/VESTRIX_stats" --input "$OUT/stats.list" --output "$OUT/stats" --log "$OUT/logs/stats.log"

echo
echo "Outputs of the road (all under $OUT):"
echo "  simulated panel, targets, truth, map : sim.reference.bcf sim.target.bcf sim.truth.bcf sim.gmap.txt"
echo "  chunk coordinates                    : chunks.txt"
echo "  phased chunk files                   : chunks/chunk_*.bcf"
echo "  ligated file (CSI-indexed)           : ligated.bcf"
echo "  solved haplotype pairs               : haplotypes.bcf"
echo "  concordance reports                  : concordance.{error.spl,error.grp,error.cal,rsquare.grp,rsquare.spl}.txt.gz"
echo "  quality statistics                   : stats.var.bed stats.spl.txt"
echo "  logs of every program                : logs/"
echo
echo "Imputation accuracy by minor allele frequency bin (squared correlation with the truth):"
echo "  MAF bin        genotypes  r2(best guess)  r2(dosage)"
bins=(0 0.01 0.05 0.1 0.2 0.5)
gzip -dc "$OUT/concordance.rsquare.grp.txt.gz" | while read -r b n af r2gt r2ds; do
	printf '  (%s, %s]%*s %9s  %14.4f  %10.4f\n' "${bins[$b]}" "${bins[$((b + 1))]}" \
		$(( 12 - ${#bins[$b]} - ${#bins[$((b + 1))]} )) "" "$n" "$r2gt" "$r2ds"
done
