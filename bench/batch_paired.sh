#!/usr/bin/env bash
# Two or more builds of dmgratio-batch side by side on the same generated
# files (warm cache), in turns round after round, so that a busy spell of the
# machine weighs on each alike: the median wall time of each build and its
# spread (lowest to highest), at -j 1 and at -j J, and each build's median
# against the first's.
# Usage: bench/batch_paired.sh [-f FILES] [-r ROUNDS] [-j J] [-a ARGS] BUILD_DIR...
#   (defaults: 100000 files, 9 rounds, J = the CPUs, no extra arguments)
# The files are made by the first build's generator.
set -euo pipefail
files=100000 rounds=9 jobs=$(nproc) extra=""
while getopts f:r:j:a: o; do
  case $o in
    f) files=$OPTARG ;;
    r) rounds=$OPTARG ;;
    j) jobs=$OPTARG ;;
    a) extra=$OPTARG ;;
    *) exit 2 ;;
  esac
done
shift $((OPTIND - 1))
[ $# -ge 1 ] || { echo "usage: $0 [-f FILES] [-r ROUNDS] [-j J] [-a ARGS] BUILD_DIR..." >&2; exit 2; }
builds=()
for b in "$@"; do builds+=("$(cd "$b" && pwd)"); done
work=$(mktemp -d /tmp/dmgratio-paired-XXXXXX)
trap 'rm -rf "$work"' EXIT
"${builds[0]}/tests/batch/dmgbatch-generate" "$work/in" "$files" >"$work/list"
find "$work/in" -type f -exec cat {} + >/dev/null

once() { # command...: its wall time, in seconds
  local start end
  start=$(date +%s.%N)
  "$@" >/dev/null 2>&1 || true
  end=$(date +%s.%N)
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.4f", b - a }'
}
stats() { # times...: "median (lowest to highest)"
  printf '%s\n' "$@" | sort -g | awk '{ t[NR] = $1 } END {
    m = NR % 2 ? t[(NR + 1) / 2] : (t[NR / 2] + t[NR / 2 + 1]) / 2
    printf "%.4f %.4f %.4f", m, t[1], t[NR] }'
}

for j in $(printf "%s\n" 1 "$jobs" | sort -un); do
  declare -A times=()
  for ((r = 0; r < rounds; ++r)); do
    # Each round in another order, so that no build always follows another.
    for ((i = 0; i < ${#builds[@]}; ++i)); do
      k=$(((i + r) % ${#builds[@]}))
      # shellcheck disable=SC2086
      t=$(once "${builds[$k]}/batch/dmgratio-batch" -j "$j" --files-from "$work/list" \
            --out "$work/t.csv" $extra)
      times[$k]="${times[$k]:-} $t"
    done
  done
  first=
  for ((k = 0; k < ${#builds[@]}; ++k)); do
    # shellcheck disable=SC2086
    read -r med low high <<<"$(stats ${times[$k]})"
    [ -n "$first" ] || first=$med
    printf -- '-j %-3s %-50s median %.4f s (%.4f to %.4f), %.0f files/s, %.3f x the first\n' \
      "$j" "${builds[$k]}" "$med" "$low" "$high" "$(awk -v n="$files" -v t="$med" 'BEGIN { print n / t }')" \
      "$(awk -v a="$med" -v b="$first" 'BEGIN { print a / b }')"
  done
  unset times
done
if [ -x /usr/bin/time ]; then
  for b in "${builds[@]}"; do
    /usr/bin/time -f %M -o "$work/peak" "$b/batch/dmgratio-batch" -j "$jobs" \
      --files-from "$work/list" --out "$work/t.csv" >/dev/null 2>&1 || true
    echo "peak memory, -j $jobs, $b: $(($(cat "$work/peak") / 1024)) MiB"
  done
fi
