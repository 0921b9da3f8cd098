#!/usr/bin/env bash
# Runs the bundled example through SLURM on this machine alone: installs
# SLURM and munge (Debian packages), starts munged, slurmctld and slurmd as a
# one-node cluster with its own configuration (nothing in /etc/slurm is
# touched), runs the workflow with each job a SLURM job
# (workflow/profiles/slurm), prints the accounting of the jobs and stops the
# daemons it started. Needs root (the daemons run as root and as munge).
# Usage: bash scripts/slurm_local.sh [--small] [--out DIR] [--no-setup] [--bin DIR]
#   the options of scripts/run_road.sh; outputs in slurm_output/ by default
set -euo pipefail
cd "$(dirname "$0")/.."

[ "$(id -u)" = 0 ] || { echo "slurm_local.sh: needs root, to start the SLURM and munge daemons" >&2; exit 1; }
OUT=slurm_output ROAD=()
while [ $# -gt 0 ]; do
	case "$1" in
	--out) OUT=$2; shift ;;
	--bin) ROAD+=("$1" "$2"); shift ;;
	--small | --no-setup) ROAD+=("$1") ;;
	*) echo "slurm_local.sh: unknown argument $1" >&2; exit 1 ;;
	esac
	shift
done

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

mkdir -p "$OUT"
OUT=$(cd "$OUT" && pwd)
STATE=$OUT/slurm
mkdir -p "$STATE/ctld" "$STATE/d" "$STATE/munge"
chown munge: "$STATE/munge"
chmod 755 "$STATE/munge"

# Only the daemons started here are stopped, by the process ids they wrote.
stop() {
	local pid
	for pidfile in "$STATE/slurmd.pid" "$STATE/slurmctld.pid" "$STATE/munge/munged.pid"; do
		[ -s "$pidfile" ] || continue
		pid=$(cat "$pidfile")
		kill "$pid" 2>/dev/null || continue
		for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
	done
}
trap stop EXIT

[ -s /etc/munge/munge.key ] || { mungekey --create --keyfile /etc/munge/munge.key && chown munge: /etc/munge/munge.key; }
runuser -u munge -- /usr/sbin/munged --socket "$STATE/munge/munge.socket" --pid-file "$STATE/munge/munged.pid" \
	--log-file "$STATE/munge/munged.log" --seed-file "$STATE/munge/munged.seed"

HOST=$(hostname -s)
CPUS=$(nproc)
MEMORY=$(( $(awk '/^MemTotal/ {print $2}' /proc/meminfo) / 1024 * 9 / 10 ))
export SLURM_CONF=$STATE/slurm.conf
cat > "$SLURM_CONF" <<EOF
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
SelectTypeParameters=CR_Core
MpiDefault=none
ReturnToService=2
MinJobAge=600
NodeName=$HOST CPUs=$CPUS RealMemory=$MEMORY State=UNKNOWN
PartitionName=local Nodes=$HOST Default=YES MaxTime=INFINITE State=UP
EOF
slurmctld -f "$SLURM_CONF"
slurmd -f "$SLURM_CONF"
for _ in $(seq 100); do
	sinfo -h -o %T 2>/dev/null | grep -q idle && break
	sleep 0.2
done
sinfo -h -o %T | grep -q idle || { echo "slurm_local.sh: the node did not come up; see $STATE/*.log" >&2; exit 1; }
echo "slurm_local.sh: one-node SLURM up: $(sinfo -h -o '%P %D node %c CPUs %m MB %T')"

# The engine reads the user name to guess a SLURM account.
export USER=${USER:-$(id -un)}
bash scripts/run_road.sh "${ROAD[@]}" --out "$OUT" --profile workflow/profiles/slurm --cores "$CPUS"

echo
echo "SLURM jobs of the run (from $STATE/jobs.txt):"
awk '{ for (i = 1; i <= NF; i++) { split($i, kv, "="); f[kv[1]] = kv[2] }
	printf "  %-6s %-30s %-10s %2s CPUs  %s -> %s\n", f["JobId"], f["Name"], f["JobState"], f["ProcCnt"], f["StartTime"], f["EndTime"] }' \
	"$STATE/jobs.txt"
