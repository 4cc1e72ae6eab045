#!/usr/bin/env bash
# Installs what the build needs on a fresh machine (as root), or names what is missing.
set -eu
packages="cmake make g++ clang lld llvm libclang-rt-14-dev libyaml-dev libgtest-dev libgmock-dev libbenchmark-dev
  libpng-dev libfreetype-dev fonts-dejavu-core fontconfig libcapstone-dev libssl-dev pkg-config dmidecode clang-format python3
  nlohmann-json3-dev python3-jsonschema gcovr"
missing=""
for p in $packages; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing="$missing $p"
  fi
done
[ -z "$missing" ] && exit 0
if [ "$(id -u)" -eq 0 ] && command -v apt-get >/dev/null; then
  echo "installing:$missing"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  # shellcheck disable=SC2086
  apt-get install -y -qq --no-install-recommends $missing >/dev/null
else
  echo "missing packages:$missing" >&2
  echo "install them with: sudo apt-get install$missing" >&2
  exit 1
fi
