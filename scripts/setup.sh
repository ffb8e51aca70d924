#!/usr/bin/env bash
# Installs the Debian packages the project needs (only what is missing) and
# configures a build directory.
#   scripts/setup.sh [test|tsan|app|bench]   (default: test)
# tsan: the test tree under ThreadSanitizer (build only the suites you run; not in CI).
set -euo pipefail
cd "$(dirname "$0")/.."

kind="${1:-test}"

mapfile -t wanted < <(grep -v '^\s*#' scripts/packages.txt | sed '/^\s*$/d')
missing=()
sudo_cmd=()
[[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
for pkg in "${wanted[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$pkg")
done
if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}" >&2
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq \
    "${missing[@]}" >/dev/null
fi

# The Node test peers need npm; Debian ships it apart from nodejs, other builds include it.
if ! command -v npm >/dev/null 2>&1; then
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq npm >/dev/null
fi

# The test build is clang's: its thread-safety analysis checks the lock annotations
# (a violation fails the build), and it builds the benchmarks for their smoke run.
# The benchmarks are measured by hand in the Release build of `bench`. Its debug
# information is line tables (what the sanitizers' reports name), a tenth less compile
# time than full; configure with -DCMAKE_CXX_FLAGS_DEBUG=-g to see variables in gdb.
compiler=()
case "$kind" in
  test)  dir=build/test;  compiler=(CC=clang CXX=clang++)
         opts=(-DCMAKE_BUILD_TYPE=Debug -DSTREVIO_SANITIZE=ON -DSTREVIO_BUILD_BENCH=ON
               -DCMAKE_C_FLAGS_DEBUG=-gline-tables-only -DCMAKE_CXX_FLAGS_DEBUG=-gline-tables-only) ;;
  tsan)  dir=build/tsan;  opts=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DSTREVIO_TSAN=ON) ;;
  app)   dir=build/app;   opts=(-DCMAKE_BUILD_TYPE=Release -DSTREVIO_BUILD_TESTS=OFF) ;;
  bench) dir=build/bench; opts=(-DCMAKE_BUILD_TYPE=Release -DSTREVIO_BUILD_TESTS=OFF -DSTREVIO_BUILD_APP=OFF -DSTREVIO_BUILD_BENCH=ON) ;;
  *) echo "usage: $0 [test|tsan|app|bench]" >&2; exit 2 ;;
esac

# A test folder configured earlier with another compiler is configured afresh.
if [[ "$kind" == test && -f "$dir/CMakeCache.txt" ]] &&
    ! grep -q '^CMAKE_CXX_COMPILER:[A-Z]*=.*clang++' "$dir/CMakeCache.txt"; then
  rm -rf "$dir/CMakeCache.txt" "$dir/CMakeFiles" "$dir/build.ninja"
fi
if [[ ! -f "$dir/build.ninja" ]]; then
  env "${compiler[@]}" cmake -S . -B "$dir" -G Ninja "${opts[@]}" >/dev/null
fi
echo "$dir"
