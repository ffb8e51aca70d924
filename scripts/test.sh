#!/usr/bin/env bash
# Checks the includes between folders, installs what is missing, builds everything with
# clang (ASan, UBSan and the thread-safety analysis, whose findings fail the build) and runs
# every test through CTest; then runs the parsers' fuzz targets briefly, and runs each
# benchmark of the same build once, briefly, as a smoke test (measure them in Release:
# scripts/setup.sh bench).
set -euo pipefail
cd "$(dirname "$0")/.."

# Includes between src/ folders must follow the folder order; fail before building.
python3 scripts/check_includes.py

jobs=$(nproc)
# Let clones in other folders (CI) share the compiler cache.
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1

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
# About a minute of fuzzing in all, shared among the targets. A fixed seed and a cap on
# the runs keep the run repeatable: a finding on one machine is found on every machine.
# target:corpus folder:seconds:runs:extra options
for spec in "h264_bitstream_fuzzer:h264:10:15000:" "zip_extract_fuzzer:zip:7:20000:-max_len=8192" \
    "login_parsers_fuzzer:login:6:20000:" "cloud_records_fuzzer:cloud:8:20000:" \
    "stream_address_fuzzer:address:8:50000:" "stored_settings_fuzzer:settings:7:500:" \
    "keychain_store_fuzzer:keychain:7:500:" "destination_list_fuzzer:destinations:7:500:" \
    "game_state_fuzzer:gamestate:6:20000:" \
    "overlay_position_fuzzer:position:6:20000:" \
    "team_info_fuzzer:teaminfo:5:20000:" \
    "export_text_fuzzer:exporttext:5:20000:" \
    "form_data_fuzzer:formdata:5:20000:" \
    "playlist_list_fuzzer:playlist:5:20000:"; do
  IFS=: read -r target corpus seconds runs extra <<<"$spec"
  cp -r "fuzz/corpus/$corpus" "$fwork/$corpus"
  # shellcheck disable=SC2086
  if ! "$fdir/fuzz/$target" -seed=1 -runs="$runs" -max_total_time="$seconds" $extra \
      -artifact_prefix="$PWD/$fdir/artifacts/" "$fwork/$corpus" >"$fdir/$target.log" 2>&1; then
    cat "$fdir/$target.log"
    exit 1
  fi
done
rm -rf "$fwork"
echo "fuzzing ran"

# Built with the suites above, under the same sanitizers.
for b in "$dir"/bench/bench_*; do
  [[ -x "$b" ]] || continue
  "$b" --benchmark_min_time=0.05 >/dev/null
done
echo "benchmarks ran"
