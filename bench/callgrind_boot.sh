#!/usr/bin/env bash
# Instructions per boot of a description (default: the default laptop), counted by callgrind:
# the difference between a process that runs it RUNS+1 times and one that runs it once, so the
# process start-up and the first load of every shared object are left out.
#   bench/callgrind_boot.sh [BUILD_DIR] [DESCRIPTION.yaml]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
desc="${2:-$root/platforms/laptop.yaml}"
runs="${RUNS:-10}"
bench="$build/bin/bench_boot"
[ -x "$bench" ] || { echo "callgrind_boot: $bench not built (make build)" >&2; exit 1; }
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
count() {  # count RUNS -> "instructions boots"
  valgrind --tool=callgrind --callgrind-out-file="$tmp/out.$1" "$bench" --runs="$1" "$desc" >"$tmp/stdout.$1" 2>"$tmp/log.$1"
  local ir boots
  ir="$(sed -n 's/^summary: *//p' "$tmp/out.$1")"
  boots="$(sed -n 's/^\([0-9]*\) boots$/\1/p' "$tmp/stdout.$1")"
  echo "$ir $boots"
}
read -r ir1 boots1 < <(count 1)
read -r irn bootsn < <(count $((runs + 1)))
boots=$((bootsn - boots1))
echo "$(basename "$desc"): $(((irn - ir1) / boots)) instructions per boot ($boots boots counted under callgrind)"
