#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test through CTest;
# then runs the parsers' fuzz targets briefly, and builds the benchmarks in Release and runs each
# once, briefly, as a smoke test.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=$(nproc)

dir=$(scripts/setup.sh test | tail -n 1)
# Node test peers (tests/servers/package.json), installed from the lock file.
[[ -d tests/servers/node_modules ]] || (cd tests/servers && npm ci --no-audit --no-fund >/dev/null)
cmake --build "$dir" -j "$jobs"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
ctest --test-dir "$dir" -j "$jobs" --output-on-failure --timeout 600

# A brief libFuzzer run of the parser targets over a copy of their seed corpus, built with
# clang in a directory of its own; any crash, leak or undefined behaviour fails the script.
fdir=build/fuzz
if [[ ! -f "$fdir/build.ninja" ]]; then
  CC=clang CXX=clang++ cmake -S . -B "$fdir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DSTREVIO_BUILD_FUZZ=ON >/dev/null
fi
cmake --build "$fdir" -j "$jobs"
fwork=$(mktemp -d)
mkdir -p "$fdir/artifacts"
cp -r fuzz/corpus/h264 "$fwork/h264"
if ! "$fdir/fuzz/h264_bitstream_fuzzer" -max_total_time=20 -artifact_prefix="$PWD/$fdir/artifacts/" \
    "$fwork/h264" >"$fdir/h264_bitstream_fuzzer.log" 2>&1; then
  cat "$fdir/h264_bitstream_fuzzer.log"
  exit 1
fi
cp -r fuzz/corpus/zip "$fwork/zip"
if ! "$fdir/fuzz/zip_extract_fuzzer" -max_total_time=20 -max_len=8192 -artifact_prefix="$PWD/$fdir/artifacts/" \
    "$fwork/zip" >"$fdir/zip_extract_fuzzer.log" 2>&1; then
  cat "$fdir/zip_extract_fuzzer.log"
  exit 1
fi
rm -rf "$fwork"
echo "fuzzing ran"

bdir=$(scripts/setup.sh bench | tail -n 1)
cmake --build "$bdir" -j "$jobs" --target benchmarks
for b in "$bdir"/bench/bench_*; do
  [[ -x "$b" ]] || continue
  "$b" --benchmark_min_time=0.05 >/dev/null
done
echo "benchmarks ran"
