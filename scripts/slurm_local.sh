#!/usr/bin/env bash
# A one-node SLURM on this machine alone: installs SLURM and munge (Debian
# packages), starts munged, slurmctld and slurmd with their own configuration
# under DIR/slurm (nothing in /etc/slurm is touched), and then
#   (default)      runs the bundled example through it (workflow/profiles/slurm),
#                  prints the SLURM jobs of the run and stops the daemons;
#   -- COMMAND...  runs COMMAND instead, in the folder the script was called
#                  from (e.g. snakemake on your own config with --profile
#                  workflow/profiles/slurm), then stops the daemons;
#   --up           leaves the cluster running and prints how to use and stop it;
#   --down         stops the daemons that an earlier --up started in DIR/slurm.
# Only the daemons started here are stopped, by the process ids they wrote.
# Needs root (the daemons run as root and as munge).
# Usage: bash scripts/slurm_local.sh [--out DIR] [--small] [--no-setup] [--bin DIR] [--up | --down | -- COMMAND...]
#   --out DIR   outputs of the example and the cluster's state (default slurm_output)
#   the other options are those of scripts/run_road.sh, for the example
set -euo pipefail
# COMMAND runs where the script was called, so that its relative paths are the caller's.
CALLER=$PWD
cd "$(dirname "$0")/.."
REPO=$PWD

[ "$(id -u)" = 0 ] || { echo "slurm_local.sh: needs root, to start the SLURM and munge daemons" >&2; exit 1; }
OUT=slurm_output ROAD=() MODE=example COMMAND=()
while [ $# -gt 0 ]; do
	case "$1" in
	--out) OUT=$2; shift ;;
	--bin) ROAD+=("$1" "$2"); shift ;;
	--small | --no-setup) ROAD+=("$1") ;;
	--up) MODE=up ;;
	--down) MODE=down ;;
	--) shift; MODE=command; COMMAND=("$@"); break ;;
	*) echo "slurm_local.sh: unknown argument $1" >&2; exit 1 ;;
	esac
	shift
done
[ "$MODE" != command ] || [ ${#COMMAND[@]} -gt 0 ] || { echo "slurm_local.sh: no command after --" >&2; exit 1; }

mkdir -p "$OUT"
OUT=$(cd "$OUT" && pwd)
STATE=$OUT/slurm
export SLURM_CONF=$STATE/slurm.conf

stop() {
	local pid
	for pidfile in "$STATE/slurmd.pid" "$STATE/slurmctld.pid" "$STATE/munge/munged.pid"; do
		[ -s "$pidfile" ] || continue
		pid=$(cat "$pidfile")
		kill "$pid" 2>/dev/null || continue
		for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
		rm -f "$pidfile"
	done
}
if [ "$MODE" = down ]; then
	stop
	echo "slurm_local.sh: the one-node SLURM of $STATE is stopped"
	exit 0
fi

need=()
for p in slurm-wlm munge; do
	dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || need+=("$p")
done
if [ ${#need[@]} -gt 0 ]; then
	echo "slurm_local.sh: installing ${need[*]}"
	export DEBIAN_FRONTEND=noninteractive
	apt-get update -qq
	apt-get install -y -qq --no-install-recommends "${need[@]}" >/dev/null
fi

mkdir -p "$STATE/ctld" "$STATE/d" "$STATE/munge"
chown munge: "$STATE/munge"
chmod 755 "$STATE/munge"
[ "$MODE" = up ] || trap stop EXIT

[ -s /etc/munge/munge.key ] || { mungekey --create --keyfile /etc/munge/munge.key && chown munge: /etc/munge/munge.key; }
runuser -u munge -- /usr/sbin/munged --socket "$STATE/munge/munge.socket" --pid-file "$STATE/munge/munged.pid" \
	--log-file "$STATE/munge/munged.log" --seed-file "$STATE/munge/munged.seed"

HOST=$(hostname -s)
CPUS=$(nproc)
MEMORY=$(( $(awk '/^MemTotal/ {print $2}' /proc/meminfo) / 1024 * 9 / 10 ))
cat > "$SLURM_CONF" <<CONF
ClusterName=vestrix
SlurmctldHost=$HOST
AuthType=auth/munge
AuthInfo=socket=$STATE/munge/munge.socket
CryptoType=crypto/munge
SlurmUser=root
SlurmctldPidFile=$STATE/slurmctld.pid
SlurmdPidFile=$STATE/slurmd.pid
SlurmctldLogFile=$STATE/slurmctld.log
SlurmdLogFile=$STATE/slurmd.log
StateSaveLocation=$STATE/ctld
SlurmdSpoolDir=$STATE/d
SlurmctldPort=6917
SlurmdPort=6918
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
JobCompType=jobcomp/filetxt
JobCompLoc=$STATE/jobs.txt
SchedulerType=sched/backfill
SelectType=select/cons_tres
SelectTypeParameters=CR_Core_Memory
MpiDefault=none
ReturnToService=2
MinJobAge=600
NodeName=$HOST CPUs=$CPUS RealMemory=$MEMORY State=UNKNOWN
PartitionName=local Nodes=$HOST Default=YES MaxTime=INFINITE State=UP
CONF
slurmctld -f "$SLURM_CONF"
slurmd -f "$SLURM_CONF"
for _ in $(seq 100); do
	sinfo -h -o %T 2>/dev/null | grep -q idle && break
	sleep 0.2
done
sinfo -h -o %T | grep -q idle || { echo "slurm_local.sh: the node did not come up; see $STATE/*.log" >&2; exit 1; }
echo "slurm_local.sh: one-node SLURM up: $(sinfo -h -o '%P %D node %c CPUs %m MB %T')"

case "$MODE" in
up)
	echo "slurm_local.sh: it stays up. In your shell:  export SLURM_CONF=$(printf '%q' "$SLURM_CONF")"
	echo "  then e.g.: snakemake --snakefile $REPO/workflow/Snakefile --profile $REPO/workflow/profiles/slurm --configfile my.yaml"
	echo "  stop it with: bash $REPO/scripts/slurm_local.sh --out $(printf '%q' "$OUT") --down"
	exit 0
	;;
command)
	(cd "$CALLER" && "${COMMAND[@]}")
	;;
example)
	bash scripts/run_road.sh "${ROAD[@]}" --out "$OUT" --profile workflow/profiles/slurm --cores "$CPUS"
	;;
esac

echo
echo "SLURM jobs so far (from $STATE/jobs.txt):"
awk '{ delete f; for (i = 1; i <= NF; i++) { n = index($i, "="); f[substr($i, 1, n - 1)] = substr($i, n + 1) }
	printf "  %-5s %-28s %-10s %s CPUs  %s  limit %s min  %s -> %s\n", f["JobId"], f["Name"], f["JobState"], f["ProcCnt"],
		f["Tres"], f["TimeLimit"], f["StartTime"], f["EndTime"] }' "$STATE/jobs.txt"
