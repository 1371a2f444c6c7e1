#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer, ASan, UBSan) in their own
# build folder and runs each for a given time on a working copy of its seeds.
#   fuzz/run.sh [seconds per target, default 600] [target ...]
# Environment: ZK_FUZZ_BUILD (build folder, default build/fuzz), ZK_FUZZ_WORK
# (working corpora and findings, default <build>/work), ZK_FUZZ_JOBS (build
# jobs, default 2), ZK_FUZZ_NICE (the targets' nice level, default 19: a long
# run leaves the machine to other work), ZK_FUZZ_TIMEOUT (seconds one input
# may take before it counts as a hang, default 10). Findings are left as
# crash-*/timeout-*/oom-*/leak-* files in the work folder; the script exits
# non-zero when a target found one.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-600}
shift || true
build=${ZK_FUZZ_BUILD:-$root/build/fuzz}
work=${ZK_FUZZ_WORK:-$build/work}
all=(fat_volume ntfs_volume scanners records scan_record http crash_report carver service_frame picture picture_cost)
targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=("${all[@]}")

CC=clang CXX=clang++ cmake -S "$root/fuzz" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug >/dev/null
cmake --build "$build" -j "${ZK_FUZZ_JOBS:-2}" --target $(printf '%s_fuzzer ' "${targets[@]}")

# Seeds: the committed ones, plus the volume images' seeds made from the
# fixtures when they are missing.
[ -d "$root/fuzz/corpus/fat_volume" ] || python3 "$root/fuzz/make_seeds.py" "$root/fuzz/corpus"

status=0
for t in "${targets[@]}"; do
  mkdir -p "$work/$t/corpus" "$work/$t/findings"
  seeds=()
  # The scanners read the same images as the volume readers; the picture
  # cost rule reads the picture fuzzer's files.
  case $t in
    scanners) seed_dirs=(fat_volume ntfs_volume) ;;
    picture_cost) seed_dirs=(picture picture_cost) ;;
    *) seed_dirs=("$t") ;;
  esac
  for s in "${seed_dirs[@]}"; do [ -d "$root/fuzz/corpus/$s" ] && seeds+=("$root/fuzz/corpus/$s"); done
  [ -d "$root/fuzz/dict" ] && [ -f "$root/fuzz/dict/$t.dict" ] && dict=(-dict="$root/fuzz/dict/$t.dict") || dict=()
  echo "== $t: ${seconds}s"
  if ! ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1} UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1} \
      nice -n "${ZK_FUZZ_NICE:-19}" "$build/${t}_fuzzer" "$work/$t/corpus" "${seeds[@]}" "${dict[@]}" \
      -max_total_time="$seconds" -rss_limit_mb=2048 -timeout="${ZK_FUZZ_TIMEOUT:-10}" -max_len=262144 -print_final_stats=1 \
      -artifact_prefix="$work/$t/findings/" 2>"$work/$t/log"; then
    status=1
    echo "!! $t: finding in $work/$t/findings (log: $work/$t/log)"
  fi
  grep -E '^#[0-9]+[[:space:]]+(DONE|NEW|REDUCE|pulse)' "$work/$t/log" | tail -1 || true
  grep -E 'stat::(number_of_executed_units|average_exec_per_sec|peak_rss_mb)' "$work/$t/log" || true
done
exit $status
