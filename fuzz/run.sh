#!/usr/bin/env bash
# Builds the fuzz targets with clang in build-fuzz/ and runs each for about a minute from the
# committed seeds. A crash, a sanitizer report, a leak or a hang fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
SECONDS_EACH=${FUZZ_SECONDS:-60}

CC=clang CXX=clang++ cmake -S . -B build-fuzz -DFUZZ=ON -DEFI_IMAGES=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build-fuzz -j"${JOBS:-4}" --target fuzz_to_text fuzz_from_text fuzz_load_option fuzz_wol_record \
  fuzz_pe_loader

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for target in to_text from_text load_option wol_record pe_loader; do
  max_len=8192
  [ "$target" = pe_loader ] && max_len=65536
  mkdir -p "$work/$target"
  cp fuzz/seeds/"$target"/* "$work/$target"/
  echo "fuzz_$target: ${SECONDS_EACH}s"
  build-fuzz/bin/fuzz_"$target" -max_total_time="$SECONDS_EACH" -timeout=10 -rss_limit_mb=2048 \
    -max_len="$max_len" -print_final_stats=1 -artifact_prefix="$work/" "$work/$target" 2>"$work/$target.log" || {
    tail -n 60 "$work/$target.log"
    for crash in "$work"/crash-* "$work"/leak-* "$work"/timeout-* "$work"/oom-*; do
      [ -e "$crash" ] && { echo "input $crash:"; od -A d -t x1 "$crash" | head -20; }
    done
    echo "fuzz_$target failed"
    exit 1
  }
  grep -E 'stat::number_of_executed_units|stat::peak_rss_mb' "$work/$target.log" || true
done
