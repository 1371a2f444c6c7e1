#!/usr/bin/env bash
# Installs what the tests need and runs every stage, each saying what it ran:
#   1. every suite built with AddressSanitizer and UndefinedBehaviorSanitizer;
#   2. every fuzz target for a few seconds on its seeds;
#   3. the suites that depend on code generation (crash capture, unwinding,
#      the device-mapping SIGBUS guard) in an optimised build without
#      sanitizers;
#   4. the thread-heavy suites under ThreadSanitizer.
# A stage that fails does not stop the later ones; the script fails if any
# stage did. A skipped test fails its stage unless its reason is one of the
# environment causes in scripts/allowed_skips.txt, matched whole.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/install-deps.sh
jobs=$(nproc)

failed=()
# run_suites DIR STAGE [ctest arguments]: runs what DIR lists, fails on no tests.
run_suites() {
  local dir=$1 stage=$2
  shift 2
  local listed
  listed=$(ctest --test-dir "$dir" -N "$@" | sed -n 's/^Total Tests: //p')
  echo "== $stage: ${listed:-0} tests listed"
  if [ "${listed:-0}" -eq 0 ]; then
    echo "!! $stage: no tests to run"
    return 1
  fi
  local rc=0
  rm -f "$dir/junit.xml"
  # CTest writes the report relative to the build folder.
  ctest --test-dir "$dir" --output-on-failure -j "$jobs" --output-junit junit.xml "$@" || rc=1
  python3 scripts/check_skips.py "$dir/junit.xml" scripts/allowed_skips.txt || rc=1
  return $rc
}

configure() {  # configure DIR ARGS...
  local dir=$1
  shift
  cmake -S . -B "$dir" -G Ninja -DZK_TESTS=ON "$@" >/dev/null
}

echo "== stage 1: AddressSanitizer and UndefinedBehaviorSanitizer"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
if configure build/asan -DCMAKE_BUILD_TYPE=Debug -DZK_SANITIZE=address && cmake --build build/asan -j "$jobs"; then
  run_suites build/asan "AddressSanitizer suites" || failed+=("AddressSanitizer suites")
else
  failed+=("AddressSanitizer build")
fi

echo "== stage 2: fuzz targets on their seeds"
bash fuzz/smoke.sh 3 || failed+=("fuzz smoke")

echo "== stage 3: code-generation suites in an optimised build"
codegen_targets=(test_crashreporter test_crashreporter_noalloc test_platform)
if configure build/release -DCMAKE_BUILD_TYPE=RelWithDebInfo && cmake --build build/release -j "$jobs" --target "${codegen_targets[@]}"; then
  run_suites build/release "optimised crash-capture and device-mapping suites" -L '^(crashreporter|platform)$' \
    || failed+=("optimised suites")
else
  failed+=("optimised build")
fi

echo "== stage 4: ThreadSanitizer"
if configure build/tsan -DCMAKE_BUILD_TYPE=Debug -DZK_SANITIZE=thread && cmake --build build/tsan -j "$jobs"; then
  TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1:suppressions=$root/cmake/tsan.supp} \
    run_suites build/tsan "ThreadSanitizer suites" || failed+=("ThreadSanitizer suites")
else
  failed+=("ThreadSanitizer build")
fi

if [ ${#failed[@]} -gt 0 ]; then
  printf '!! failed: %s\n' "${failed[@]}"
  exit 1
fi
echo "== every stage passed"
