#!/usr/bin/env bash
# The CI smoke run of the fuzz targets: builds them (run.sh) and runs each for
# a few seconds on its seeds, one after another. Fails on any finding.
#   fuzz/smoke.sh [seconds per target, default 3]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${ZK_FUZZ_BUILD:-$root/build/fuzz}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
ZK_FUZZ_BUILD="$build" ZK_FUZZ_WORK="$work" ZK_FUZZ_JOBS=${ZK_FUZZ_JOBS:-$(nproc)} \
  bash "$root/fuzz/run.sh" "${1:-3}"
