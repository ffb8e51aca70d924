#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test through CTest;
# then builds the benchmarks in Release and runs each once, briefly, as a smoke test.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=$(nproc)

dir=$(scripts/setup.sh test | tail -n 1)
cmake --build "$dir" -j "$jobs"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
ctest --test-dir "$dir" -j "$jobs" --output-on-failure --timeout 600

bdir=$(scripts/setup.sh bench | tail -n 1)
cmake --build "$bdir" -j "$jobs" --target benchmarks
for b in "$bdir"/bench/bench_*; do
  [[ -x "$b" ]] || continue
  "$b" --benchmark_min_time=0.05 >/dev/null
done
echo "benchmarks ran"
