#!/usr/bin/env bash
# Builds the "fuzz" preset and runs both fuzz targets side by side for SECONDS
# each, from working copies of the seed corpus under build/fuzz/work (the
# committed corpus is never written). JOBS > 1 runs each target in libFuzzer's
# fork mode with that many processes. Findings land in build/fuzz/work/<target>/
# (FUZZ_WORK names another place). The preset's record reader takes 64 bytes a
# fill (DMGRATIO_READ_BUFFER), so that values, separators, CR LF and Ctrl-Z
# fall across fills as the inputs grow.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:?usage: fuzz/run.sh SECONDS [JOBS]}
jobs=${2:-1}

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz

root=$PWD
work=${FUZZ_WORK:-$root/build/fuzz/work}
pids=()
for target in frread_fuzz run_fuzz; do
  name=${target%_fuzz}
  dir=$work/$target
  rm -rf "$dir"
  mkdir -p "$dir/corpus" "$dir/artifacts"
  cp "$root/fuzz/corpus/$name"/* "$dir/corpus/"
  flags=(-max_total_time="$seconds" -timeout=5 -rss_limit_mb=512 -max_len=8192
         -print_final_stats=1 -artifact_prefix="$dir/artifacts/")
  [ "$jobs" -gt 1 ] && flags+=(-fork="$jobs")
  # Standard input is closed off: no input may wait on a terminal.
  (cd "$dir" && "$root/build/fuzz/fuzz/$target" "${flags[@]}" "$dir/corpus" \
     </dev/null >"$dir/log" 2>&1) &
  pids+=($!)
  echo "$target: running for $seconds s, log in $dir/log"
done

status=0
for pid in "${pids[@]}"; do wait "$pid" || status=1; done
for target in frread_fuzz run_fuzz; do
  dir=$work/$target
  echo "== $target"
  grep -E '^(#[0-9]+.*(DONE|pulse|NEW)|#[0-9]+: cov|Done|stat::|INFO: exiting)' "$dir/log" | tail -n 8 || true
  ls "$dir/artifacts"
done
exit $status
