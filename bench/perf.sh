#!/bin/sh
# A whole dmgratio process against the floor of its I/O (bench/minimal_io.c),
# for the bundled 99-storey example and for the worked example:
#   - instructions of the whole process, from valgrind --tool=callgrind;
#   - wall time over interleaved runs (bench/walltime.c), and hyperfine's
#     figures when it is installed;
#   - peak memory, from /usr/bin/time -f %M.
# Then the hardening of the Debian package's build (DMGRATIO_HARDENING) by
# what it costs a single run: the package's program built with it and
# without, side by side in interleaved runs, five rounds.
# Builds the program with the release preset first. Every process runs with
# an empty environment (env -i): the C library's start-up reads each
# variable, so the counts would otherwise depend on the caller's.
# Usage: bench/perf.sh [RUNS]    (RUNS: wall-time runs of each program, 2000)
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
runs=${1:-2000}
cd "$root"

for tool in cmake cc valgrind /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "perf.sh: $tool is needed" >&2; exit 1; }
done
valgrind=$(command -v valgrind)

cmake --preset release >/dev/null
cmake --build --preset release >/dev/null
# The package's build (as packaging/deb configures it), hardened and plain.
for hardening in ON OFF; do
  cmake -S . -B "build/perf-hardening-$hardening" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INTERPROCEDURAL_OPTIMIZATION=ON -DDMGRATIO_STATIC=OFF -DDMGRATIO_STATIC_RUNTIME=ON \
    -DDMGRATIO_TESTS=OFF -DDMGRATIO_HARDENING=$hardening >/dev/null
  cmake --build "build/perf-hardening-$hardening" --target dmgratio -j 6 >/dev/null
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cc -O2 -o "$work/minimal_io" bench/minimal_io.c
cc -O2 -o "$work/walltime" bench/walltime.c
cp examples/*.in examples/*.dat "$work/"
cp build/release/dmgratio "$work/dmgratio"
cp build/perf-hardening-ON/dmgratio "$work/hardened"
cp build/perf-hardening-OFF/dmgratio "$work/plain"
cd "$work"

instructions() {  # program input
  env -i "$valgrind" --tool=callgrind --callgrind-out-file=cg.out "./$1" <"$2" >/dev/null 2>cg.err
  sed -n 's/^summary: //p' cg.out
}

peak_kib() {  # program input
  env -i /usr/bin/time -f %M -o time.out "./$1" <"$2" >/dev/null
  cat time.out
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }

for example in storeys99 worked; do
  input=$example.in
  echo "== $example ($(head -n 1 "$(sed "s/'//g" "$input")") storeys)"
  dmg=$(instructions dmgratio "$input")
  floor=$(instructions minimal_io "$input")
  echo "  instructions  dmgratio $dmg  minimal_io $floor  ratio $(ratio "$dmg" "$floor")"
  dmg=$(peak_kib dmgratio "$input")
  floor=$(peak_kib minimal_io "$input")
  echo "  peak memory   dmgratio $dmg KiB  minimal_io $floor KiB"
  env -i ./walltime "$runs" "$input" ./dmgratio ./minimal_io
  if command -v hyperfine >/dev/null; then
    # hyperfine starts each command from a shell and subtracts the shell's
    # own start-up; its figures are the coarser of the two.
    env -i "$(command -v hyperfine)" --style none --warmup 50 --runs "$runs" \
      --export-markdown hyperfine.md "./dmgratio <$input" "./minimal_io <$input" >/dev/null 2>&1
    echo "  hyperfine:"
    sed -n '1p;3,$p' hyperfine.md | sed 's/^/  /'
  fi
done

echo "== hardening: the package's program with (hardened) and without (plain) it"
for example in storeys99 worked; do
  input=$example.in
  echo "-- $example"
  hardened=$(instructions hardened "$input")
  plain=$(instructions plain "$input")
  echo "  instructions  hardened $hardened  plain $plain  ratio $(ratio "$hardened" "$plain")"
  for round in 1 2 3 4 5; do
    echo "  round $round"
    env -i ./walltime "$runs" "$input" ./hardened ./plain
  done
done
