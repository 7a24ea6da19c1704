#!/usr/bin/env bash
# .ci/run on a fresh clone of the repository's HEAD, with the wall time and
# the CPU time of each of its steps, on the CPUs named (all by default).
#
#   bench/ci.sh [CPUS]        # CPUS as taskset takes them, such as 13,14
#
# Each command .ci/run runs is traced with the time and the CPU time its
# finished children have taken so far (the shell's cutime and cstime), so that
# a step's CPU time is that of its own processes. clang-tidy, which runs beside
# the other steps, is counted in the step during which it ends: where .ci/run
# waits for it on two CPUs, in some earlier step on many. The clone, its log
# and the trace are left in a temporary folder, which is named at the end.
# Exit status: that of .ci/run.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cpus="${1:-0-$(($(nproc --all) - 1))}"
work="$(mktemp -d /tmp/dmgratio-ci.XXXXXX)"
git clone -q "$root" "$work/repo"
# What sits beside the repository (the peers the benchmarks compare with).
[ -d "$root/../shared" ] && cp -r "$root/../shared" "$work/shared"

tick="$(getconf CLK_TCK)"
uptime >"$work/uptime"
status=0
(
  cd "$work/repo"
  CI=true /usr/bin/time -f '%e s wall, %U s user, %S s system' -o "$work/time" \
    taskset -c "$cpus" bash -c '
      exec 7>"$1"
      BASH_XTRACEFD=7
      PS4='\''+ $(date +%s.%N) $(cut -d" " -f16,17 /proc/$$/stat) '\''
      set -x
      source .ci/run' .ci/run "$work/trace" >"$work/log" 2>&1
) || status=$?
uptime >>"$work/uptime"

# A step's line: its wall and CPU seconds to the next traced command of
# .ci/run itself (two +: it is sourced), those of a second or more shown.
awk -v tick="$tick" '
  /^\+\+ [0-9]+\.[0-9]+ [0-9]+ [0-9]+ / {
    if (n++) {
      wall = $2 - t; cpu = ($3 + $4 - c) / tick
      if (wall >= 1 || cpu >= 1) printf "%8.1f %8.1f  %s\n", wall, cpu, substr(cmd, 1, 90)
      total_wall += wall; total_cpu += cpu
    }
    t = $2; c = $3 + $4
    cmd = $0; sub(/^\+\+ [^ ]+ [^ ]+ [^ ]+ /, "", cmd)
  }
  END { printf "%8.1f %8.1f  (to the last command)\n", total_wall, total_cpu }
' "$work/trace" | sed '1i\  wall s    CPU s  step'
cat "$work/time"
echo "load before and after:"
cat "$work/uptime"
[ "$status" -eq 0 ] && echo ".ci/run passed" || echo ".ci/run failed with status $status: see $work/log"
echo "clone, log and trace in $work"
exit "$status"
