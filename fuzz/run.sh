#!/usr/bin/env bash
# Builds the fuzz targets in the sanitizer build (build-asan/, clang, the build of `make asan`)
# and runs each for about a minute from the committed seeds and the corpus kept from earlier runs
# (FUZZ_SECONDS each; the whole boots of fuzz_boot, far slower an input, FUZZ_BOOT_SECONDS),
# FUZZ_JOBS of them at a time (each is one process on one core; default: the cores there are).
# A crash, a sanitizer report, a leak or a hang fails the run; the input that did it stays in
# build-fuzz/artifacts/ and is printed in full (up to the longest input the target takes), with
# the commands that reproduce and minimise it.
#   build-fuzz/corpus/TARGET/   inputs found so far (kept between runs; CI may cache the folder)
#   build-fuzz/artifacts/       crash-*, leak-*, timeout-*, oom-* inputs of failed runs
set -euo pipefail
cd "$(dirname "$0")/.."
SECONDS_EACH=${FUZZ_SECONDS:-60}
BOOT_SECONDS=${FUZZ_BOOT_SECONDS:-$SECONDS_EACH}
# The slowest first, so that the others fill the cores beside it.
TARGETS=${FUZZ_TARGETS:-"boot to_text from_text load_option wol_record pe_loader capsule"}
AT_ONCE=${FUZZ_JOBS:-$(nproc)}
BUILD=build-asan
STATE=build-fuzz

make --no-print-directory -s asan-configure
build_targets=()
for target in $TARGETS; do
  build_targets+=(--target "fuzz_$target")
done
cmake --build "$BUILD" -j"${JOBS:-$(nproc)}" "${build_targets[@]}"

artifacts=$STATE/artifacts
mkdir -p "$artifacts"

# One target's run; what it prints goes to $STATE/fuzz_TARGET.out, shown when the run ends.
fuzz_one() {
  local target=$1
  local corpus=$STATE/corpus/$target
  local log=$STATE/fuzz_$target.log
  mkdir -p "$corpus"
  local seconds=$SECONDS_EACH
  [ "$target" = boot ] && seconds=$BOOT_SECONDS
  echo "fuzz_$target: ${seconds}s, corpus $corpus ($(find "$corpus" -type f | wc -l) inputs)"
  local max_len=8192
  [ "$target" = pe_loader ] && max_len=65536
  [ "$target" = capsule ] && max_len=1100000
  local before
  before=$(date +%s)
  # New inputs go to the corpus; the committed seeds are read, never written.
  if ! "$BUILD"/bin/fuzz_"$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -max_len="$max_len" -print_final_stats=1 -artifact_prefix="$artifacts/$target-" \
    "$corpus" fuzz/seeds/"$target" 2>"$log"; then
    tail -n 60 "$log"
    for input in "$artifacts/$target"-*; do
      [ -e "$input" ] || continue
      # Only what this run found.
      [ "$(stat -c %Y "$input")" -ge "$before" ] || continue
      echo "input $input ($(stat -c %s "$input") bytes):"
      od -A d -t x1 -v "$input"
      echo "reproduce: $BUILD/bin/fuzz_$target $input"
      echo "minimise:  $BUILD/bin/fuzz_$target -minimize_crash=1 -max_total_time=60 -max_len=$max_len" \
        "-exact_artifact_path=$input.min $input"
    done
    echo "fuzz_$target failed (log: $log)"
    return 1
  fi
  grep -E 'stat::number_of_executed_units|stat::peak_rss_mb' "$log" || true
}

declare -A running=() # pid -> target
failed=""
finish_one() {
  local pid status=0
  wait -n -p pid "${!running[@]}" || status=$?
  cat "$STATE/fuzz_${running[$pid]}.out"
  [ "$status" -eq 0 ] || failed="$failed fuzz_${running[$pid]}"
  unset "running[$pid]"
}
for target in $TARGETS; do
  while [ "${#running[@]}" -ge "$AT_ONCE" ]; do
    finish_one
  done
  fuzz_one "$target" >"$STATE/fuzz_$target.out" 2>&1 &
  running[$!]=$target
done
while [ "${#running[@]}" -gt 0 ]; do
  finish_one
done
if [ -n "$failed" ]; then
  echo "failed:$failed (above)"
  exit 1
fi
