#!/usr/bin/env bash
# A real one-node Slurm cluster on the loopback: the README's job script, as
# an array of four tasks, runs dmgratio-batch --shard slurm/4 over generated
# files and one malformed file; one task is rerun alone with --array=K; the
# parts are merged, and the merged table must be the bytes of one process
# over all the files.
# Usage: slurm_test.sh BUILD_DIR   (holding batch/dmgratio-batch and
# tests/batch/dmgbatch-generate)
set -euo pipefail
build=$(cd "$1" && pwd)
batch=$build/batch/dmgratio-batch
generate=$build/tests/batch/dmgbatch-generate
files=${SLURM_TEST_FILES:-3000}

if ! command -v slurmctld >/dev/null || ! command -v munged >/dev/null; then
  apt-get update -q
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q slurm-wlm munge
fi

work=$(mktemp -d /tmp/dmgratio-slurm-XXXXXX)
chmod 0755 "$work"  # munged's socket must be reachable by every user
pids=()
cleanup() {
  local status=$?
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  if [ "$status" -ne 0 ]; then
    for log in "$work"/*.log; do echo "== $log"; tail -20 "$log"; done
  fi
  rm -rf "$work"
  exit "$status"
}
trap cleanup EXIT

# A free TCP port on the loopback, none of those /proc/net/tcp shows in use.
free_port() {
  local port
  for port in $(shuf -i 20000-60000 -n 50); do
    local hex
    hex=$(printf ':%04X ' "$port")
    if ! grep -q "$hex" /proc/net/tcp /proc/net/tcp6 2>/dev/null; then
      echo "$port"
      return
    fi
  done
  return 1
}
ctld_port=$(free_port)
slurmd_port=$(free_port)
[ "$ctld_port" != "$slurmd_port" ] || slurmd_port=$((ctld_port + 1))

mkdir -p "$work/munge" "$work/state" "$work/spool" "$work/job"
chown munge "$work/munge"
mungekey -c -k "$work/munge/munge.key"
chown munge "$work/munge/munge.key"
chmod 0400 "$work/munge/munge.key"
socket=$work/munge/munge.socket
setpriv --reuid=munge --regid=munge --clear-groups munged --foreground --key-file="$work/munge/munge.key" --socket="$socket" \
  --pid-file="$work/munge/munged.pid" --log-file="$work/munge/munged.log" \
  --seed-file="$work/munge/munged.seed" >"$work/munged.out.log" 2>&1 &
pids+=($!)
chmod 0755 "$work/munge"

node=$(slurmd -C | head -1 | sed -e 's/^NodeName=[^ ]* //')
cat >"$work/slurm.conf" <<CONF
ClusterName=dmgtest
SlurmctldHost=localhost(127.0.0.1)
SlurmctldPort=$ctld_port
SlurmdPort=$slurmd_port
SlurmUser=root
AuthType=auth/munge
AuthInfo=socket=$socket
CredType=cred/munge
CommunicationParameters=NoInAddrAny,NoCtldInAddrAny
StateSaveLocation=$work/state
SlurmdSpoolDir=$work/spool
SlurmctldPidFile=$work/slurmctld.pid
SlurmdPidFile=$work/slurmd.pid
SlurmctldLogFile=$work/slurmctld.log
SlurmdLogFile=$work/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
SchedulerType=sched/builtin
SelectType=select/cons_tres
ReturnToService=2
MailProg=/bin/true
MinJobAge=0
NodeName=localhost NodeAddr=127.0.0.1 $node
PartitionName=batch Nodes=localhost Default=YES MaxTime=INFINITE State=UP
CONF
export SLURM_CONF=$work/slurm.conf

# Wait for munged's socket before the daemons need it.
for _ in $(seq 100); do [ -S "$socket" ] && break; sleep 0.1; done
slurmctld -D -f "$SLURM_CONF" >"$work/slurmctld.out.log" 2>&1 &
pids+=($!)
slurmd -D -N localhost -f "$SLURM_CONF" >"$work/slurmd.out.log" 2>&1 &
pids+=($!)
for _ in $(seq 300); do
  state=$(sinfo -h -o %T 2>/dev/null || true)
  [ "$state" = idle ] && break
  sleep 0.1
done
[ "$state" = idle ] || { echo "the node never came up: '$state'"; exit 1; }

"$generate" "$work/job/in" "$files" >"$work/job/list"
# A malformed file in the middle of the list: its slice's task still succeeds.
printf '0\n' >"$work/job/in/malformed"
sed -i "$((files / 2))a $work/job/in/malformed" "$work/job/list"

# The README's job script, on four slices, from the job's folder.
readme=$(cd "$(dirname "$0")/../.." && pwd)/README.md
sed -n '/<!-- slurm-job-script -->/,/<!-- end -->/p' "$readme" | sed -e '/^<!--/d' -e '/^```/d' \
  -e 's/--array=0-99/--array=0-3/' -e 's/--cpus-per-task=8/--cpus-per-task=1/' \
  -e 's|slurm/100|slurm/4|' -e "s|dmgratio-batch |$batch |" -e "s|list.txt|$work/job/list|" \
  >"$work/job/job.sh"
grep -q -- "--shard slurm/4" "$work/job/job.sh" || { echo "no job script in the README"; exit 1; }
cd "$work/job"
timeout 120 sbatch --wait --output="$work/job/task%a.log" job.sh
# One task rerun alone, as after a failure: it is still its slice.
rm "$work/job/parts/part2.csv" "$work/job/parts/part2.csv.manifest"
timeout 120 sbatch --wait --array=2 --output="$work/job/rerun%a.log" job.sh
"$batch" merge "$work/job/parts/part"{2,0,3,1}.csv >"$work/job/merged.csv"
"$batch" --files-from "$work/job/list" --out "$work/job/whole.csv" 2>/dev/null
cmp "$work/job/merged.csv" "$work/job/whole.csv"
rows=$(($(wc -l <"$work/job/whole.csv") - 1))
[ "$rows" -eq "$((files + 1))" ]
grep -q '^[^,]*/malformed,error,' "$work/job/whole.csv"
echo "Slurm array of 4 over $files files and a malformed one, task 2 rerun alone: the merged parts are the whole table"
