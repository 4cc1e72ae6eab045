#!/usr/bin/env bash
# Builds the fuzz targets with clang in build-fuzz/ and runs each for about a minute from the
# committed seeds and the corpus kept from earlier runs (FUZZ_SECONDS each; the whole boots of
# fuzz_boot, far slower an input, FUZZ_BOOT_SECONDS). A crash, a sanitizer report, a leak or
# a hang fails the run; the input that did it stays in build-fuzz/artifacts/ and is printed in
# full (up to the longest input the target takes), with the commands that reproduce and
# minimise it.
#   build-fuzz/corpus/TARGET/   inputs found so far (kept between runs; CI may cache the folder)
#   build-fuzz/artifacts/       crash-*, leak-*, timeout-*, oom-* inputs of failed runs
set -euo pipefail
cd "$(dirname "$0")/.."
SECONDS_EACH=${FUZZ_SECONDS:-60}
BOOT_SECONDS=${FUZZ_BOOT_SECONDS:-$SECONDS_EACH}
TARGETS=${FUZZ_TARGETS:-"to_text from_text load_option wol_record pe_loader capsule boot"}

CC=clang CXX=clang++ cmake -S . -B build-fuzz -DFUZZ=ON -DEFI_IMAGES=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
build_targets=()
for target in $TARGETS; do
  build_targets+=(--target "fuzz_$target")
done
cmake --build build-fuzz -j"${JOBS:-4}" "${build_targets[@]}"

artifacts=build-fuzz/artifacts
mkdir -p "$artifacts"
for target in $TARGETS; do
  corpus=build-fuzz/corpus/$target
  log=build-fuzz/fuzz_$target.log
  mkdir -p "$corpus"
  seconds=$SECONDS_EACH
  [ "$target" = boot ] && seconds=$BOOT_SECONDS
  echo "fuzz_$target: ${seconds}s, corpus $corpus ($(find "$corpus" -type f | wc -l) inputs)"
  max_len=8192
  [ "$target" = pe_loader ] && max_len=65536
  [ "$target" = capsule ] && max_len=1100000
  before=$(date +%s)
  # New inputs go to the corpus; the committed seeds are read, never written.
  if ! build-fuzz/bin/fuzz_"$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -max_len="$max_len" -print_final_stats=1 -artifact_prefix="$artifacts/$target-" \
    "$corpus" fuzz/seeds/"$target" 2>"$log"; then
    tail -n 60 "$log"
    for input in "$artifacts/$target"-*; do
      [ -e "$input" ] || continue
      # Only what this run found.
      [ "$(stat -c %Y "$input")" -ge "$before" ] || continue
      echo "input $input ($(stat -c %s "$input") bytes):"
      od -A d -t x1 -v "$input"
      echo "reproduce: build-fuzz/bin/fuzz_$target $input"
      echo "minimise:  build-fuzz/bin/fuzz_$target -minimize_crash=1 -max_total_time=60 -max_len=$max_len" \
        "-exact_artifact_path=$input.min $input"
    done
    echo "fuzz_$target failed (log: $log)"
    exit 1
  fi
  grep -E 'stat::number_of_executed_units|stat::peak_rss_mb' "$log" || true
done
