#!/bin/sh
# Inputs at the limits, with time and peak memory of each run: 99 storeys
# with every value on a band limit; a data record of 100 MB; a million blank
# records; a quoted name continued over 100,000 records. The big ones also
# run at half and double size, so that the times show whether they grow
# linearly while memory stays flat.
#
#   bench/scale.sh [path/to/dmgratio]     (default: build/release/dmgratio)
set -eu

here=$(cd "$(dirname "$0")/.." && pwd)
binary=$(realpath "${1:-$here/build/release/dmgratio}")
[ -x "$binary" ] || { echo "no program at $binary; build it first" >&2; exit 2; }
[ -x /usr/bin/time ] || { echo "needs /usr/bin/time (GNU time)" >&2; exit 2; }

work=$(mktemp -d "${TMPDIR:-/tmp}/dmgratio-scale-XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

# The tail of a one-storey data file after its height record.
one_storey_tail() {
  printf '0.01\n600\n50\n0.1 0.2 0.05 0.1 0.15 0.1 0.1 0.1 0.1\n'
}

# 99 storeys. Each drift ratio is a quotient m / (m * base), exactly 1/base
# before rounding, so that it rounds onto the single-precision limit 1/60,
# 0.01, 0.005, 0.0025 or 1/900; every sixth has no displacement (the limit
# 0). Accelerations sit on 600, 1000, 1500 and 9999; signs vary.
band_limits() {
  awk 'BEGIN {
    split("60 100 200 400 900 100", base, " ")
    print 99
    for (i = 1; i <= 99; ++i) {
      m = 1 + int((i - 1) / 6) % 5 * 0.5
      h[i] = base[(i - 1) % 6 + 1] * m * (i % 5 == 0 ? -1 : 1)
      d[i] = (i - 1) % 6 == 5 ? 0 : m * (i % 4 == 0 ? -1 : 1)
      split("600 1000 1500 9999", limit, " ")
      a[i] = limit[(i - 1) % 4 + 1] * (i % 3 == 0 ? -1 : 1)
      s[i] = 10 + (i - 1) % 7
    }
    for (i = 1; i <= 99; ++i) printf "%s%s", h[i], (i % 10 == 0 || i == 99) ? "\n" : " "
    for (i = 1; i <= 99; ++i) printf "%s%s", d[i], (i % 10 == 0 || i == 99) ? "\n" : " "
    for (i = 1; i <= 99; ++i) printf "%s%s", a[i], (i % 10 == 0 || i == 99) ? "\n" : " "
    for (i = 1; i <= 99; ++i) printf "%s%s", s[i], (i % 10 == 0 || i == 99) ? "\n" : " "
    print "0.1 0.2 0.05 0.1 0.15 0.1 0.1 0.1 0.1"
  }'
}

# One storey whose height record goes on for $1 bytes of numbers and blanks,
# all past the record limit and passed over.
long_record() {
  printf '1\n3.0 '
  yes '12345.678' | tr '\n' ' ' | head -c "$1"
  printf '\n'
  one_storey_tail
}

# One storey with $1 records of blanks and tabs between the count and the
# heights.
blank_records() {
  printf '1\n'
  awk -v n="$1" 'BEGIN { for (i = 0; i < n; ++i) print (i % 3 == 0 ? "" : i % 3 == 1 ? "   " : "\t ") }'
  printf '3.0\n'
  one_storey_tail
}

# The name "abbbbbbbbbbbbbbbbbbb" quoted over $1 records: "'a", then b
# records, then "b'". Only its first 20 characters name the file.
continued_name() {
  printf "'a\n"
  awk -v n="$1" 'BEGIN { for (i = 2; i < n; ++i) print "b" }'
  printf "b'\n"
}

# Runs the program on the named input and data file, best of five by
# elapsed time; prints one table row.
run() {
  label=$1 input=$2 data=$3
  bytes=$(($(wc -c <"$input") + $(wc -c <"$data")))
  : >times.txt
  for attempt in 1 2 3 4 5; do
    rm -f LOG08
    /usr/bin/time -f '%e s %M KiB' -o time.txt "$binary" <"$input" >out.txt || true
    tail -n 1 time.txt >>times.txt
  done
  measured=$(sort -n times.txt | head -n 1)
  result=$(tail -n 1 out.txt | tr -d '\r')
  houkai=$(grep -c HOUKAI out.txt || true)
  printf '%-28s %12s B  %16s  %3s HOUKAI  result %s\n' "$label" "$bytes" "$measured" "$houkai" "$result"
}

echo "program: $binary"
printf '%-28s %14s  %16s\n' "input" "size" "time, peak memory"

band_limits >limits99.dat
printf "'limits99.dat'\n" >limits99.in
run "N = 99 on band limits" limits99.in limits99.dat

printf "'one.dat'\n" >one.in
for mb in 50 100 200; do
  long_record $((mb * 1024 * 1024)) >one.dat
  run "record of $mb MB" one.in one.dat
done

for n in 500000 1000000 2000000; do
  blank_records "$n" >one.dat
  run "$n blank records" one.in one.dat
done

long_record 0 >abbbbbbbbbbbbbbbbbbb
for n in 50000 100000 200000; do
  continued_name "$n" >name.in
  run "name over $n records" name.in abbbbbbbbbbbbbbbbbbb
done
