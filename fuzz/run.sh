#!/bin/sh
# Builds the fuzz targets with clang and runs each for a bounded time on its
# seeds: fuzz/run.sh [seconds-per-target] (8 by default, so the eleven targets
# take about a minute and a half). Fails on the first crash, leak, time-out
# or broken invariant; libFuzzer leaves the input that did it in
# build-fuzz/artifacts/.
# New inputs found go to build-fuzz/corpus/<target>/, never into fuzz/corpus/.
# WERROR=ON makes every compiler warning an error, as in the other CI builds.
set -eu
cd "$(dirname "$0")/.."

seconds="${1:-8}"
build=build-fuzz
targets="receive_packet parse_file_header receive_file read_line_config term_load export_visicalc load_directory_file
  key_decoder serve_request store_check telnet_line"
generator=""
command -v ninja >/dev/null 2>&1 && generator="-G Ninja"

CXX="${FUZZ_CXX:-clang++}" cmake -S . -B "$build" $generator -DCRATE_FUZZ=ON -DCRATE_TESTS=OFF -DCRATE_WERROR="${WERROR:-OFF}" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target fuzz_all -j "$(nproc 2>/dev/null || echo 2)"

mkdir -p "$build/artifacts"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
for target in $targets; do
  mkdir -p "$build/corpus/$target"
  printf '%-20s ' "$target"
  log="$build/artifacts/$target.log"
  if "$build/fuzz/fuzz_$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
       -artifact_prefix="$build/artifacts/$target-" -print_final_stats=1 \
       "$build/corpus/$target" "fuzz/corpus/$target" >"$log" 2>&1; then
    sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tr -d '\n'
    echo " inputs, no crash"
  else
    echo "FAILED"
    tail -n 40 "$log"
    exit 1
  fi
done
