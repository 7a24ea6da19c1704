#!/usr/bin/env bash
# The portfolio report of a generated portfolio, checked in headless chromium
# with no network: a namespace of its own where only loopback is up, for the
# DevTools connection.
#   tests/report/browser_test.sh PYTHON [SCREENSHOT.png]
# PYTHON has the package installed; the driver is installed by `npm ci` here.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
python=${1:?usage: browser_test.sh PYTHON [SCREENSHOT.png]}
case $python in */*) python=$(realpath -s "$python") ;; esac  # a venv's link, kept
shot=${2:+$(realpath -m "$2")}
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
"$python" "$here/portfolio.py" "$dir" 3000 2026 file
(cd "$dir" && "$python" -m dmgratio report table.csv --storeys storeys.csv \
  --realisations stats.csv --out report.html)
if [ "$(id -u)" = 0 ]; then isolate=(unshare -n); else isolate=(unshare -rn); fi
"${isolate[@]}" sh -c 'ip link set lo up && exec node "$@"' sh "$here/browser_test.js" \
  "$dir/report.html" "$dir/table.csv" ${shot:+--screenshot "$shot"}
