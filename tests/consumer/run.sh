#!/usr/bin/env bash
# Builds the consumer (a user's program, outside the project's tree) against
# an installed dmgratio and runs it on the worked example, each build and run
# in a fresh temporary directory: found by find_package and by pkg-config,
# with each of g++ and clang++ that is at hand.
#
#   tests/consumer/run.sh [--moved] PREFIX
#
# PREFIX is a `cmake --install` prefix, or (--moved) files installed for
# another prefix and moved to PREFIX, as the usr/ of a -dev package unpacked
# with dpkg-deb -x is: its pkg-config file names /usr, and pkg-config is told
# the prefix instead. (pkg-config's --define-prefix, which takes the prefix
# to be the grandparent of the file's folder, cannot find it: the file lies
# in usr/lib/<triplet>/pkgconfig, as Debian has it for every architecture,
# and so it would take usr/lib.) The CMake package finds its prefix from
# where it lies, wherever that is. Exit
# status 0 when every build links and every run prints the expected line and
# exits 0; the versions of the library, its CMake package, its pkg-config
# file and the project must agree.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
moved=false
if [ "${1:-}" = --moved ]; then
  moved=true
  shift
fi
[ $# -eq 1 ] || { echo "usage: run.sh [--moved] PREFIX" >&2; exit 2; }
prefix=$(cd "$1" && pwd)
define=()
if $moved; then
  define=(--define-variable=prefix="$prefix")
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

version=$(sed -n 's/^project(dmgratio VERSION \([0-9.]*\) .*/\1/p' "$root/CMakeLists.txt")
[ -n "$version" ] || { echo "run.sh: no project version in CMakeLists.txt" >&2; exit 2; }
expected="dmgratio $version:        0.2533333 0x3E81B4E7, 1 collapse
engine: 0x3E81B4E7, 1 collapse"
pc=$(find "$prefix" -name dmgratio.pc -path '*/pkgconfig/*')
[ -n "$pc" ] || { echo "run.sh: no dmgratio.pc under $prefix" >&2; exit 1; }
mkdir "$work/src"
cp "$here/CMakeLists.txt" "$here/consumer.cpp" "$work/src/"

failed=0
# Runs a built consumer in a directory of its own holding only the data file.
check() {  # label binary package-version
  local dir status=0 out
  dir=$(mktemp -d "$work/run.XXXX")
  cp "$root/examples/worked.dat" "$dir/"
  out=$(cd "$dir" && "$2" "$3" worked.dat) || status=$?
  if [ "$status" -ne 0 ] || [ "$out" != "$expected" ] || [ "$3" != "$version" ]; then
    printf 'consumer %s: FAILED (status %s, package version %s)\n  got:      %s\n  expected: %s\n' \
      "$1" "$status" "$3" "$out" "$expected" >&2
    failed=1
  else
    echo "consumer $1: ok"
  fi
}

compilers=()
for cxx in g++ clang++; do
  command -v "$cxx" >/dev/null && compilers+=("$cxx")
done
for cxx in "${compilers[@]}"; do
  build="$work/cmake-$cxx"
  cmake -S "$work/src" -B "$build" -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF >"$build.log" 2>&1 &&
    cmake --build "$build" >>"$build.log" 2>&1 ||
    { cat "$build.log" >&2; echo "consumer find_package $cxx: FAILED to build" >&2; failed=1; continue; }
  check "find_package $cxx" "$build/consumer" "$(cat "$build/package-version")"

  build="$work/pkg-config-$cxx"
  mkdir "$build"
  export PKG_CONFIG_PATH="$(dirname "$pc")"
  flags=$(pkg-config "${define[@]}" --static --cflags --libs dmgratio)
  # shellcheck disable=SC2086 # the flags are words
  "$cxx" -std=c++20 -O2 -o "$build/consumer" "$work/src/consumer.cpp" $flags >"$build.log" 2>&1 ||
    { cat "$build.log" >&2; echo "consumer pkg-config $cxx: FAILED to build" >&2; failed=1; continue; }
  check "pkg-config $cxx" "$build/consumer" "$(pkg-config "${define[@]}" --modversion dmgratio)"
done
[ ${#compilers[@]} -gt 0 ] || { echo "run.sh: neither g++ nor clang++ is here" >&2; exit 2; }
exit "$failed"
