#!/usr/bin/env bash
# Installs what the tests need, builds every suite with AddressSanitizer and
# UndefinedBehaviorSanitizer and runs them, runs every fuzz target briefly on
# its seeds, then builds and runs the thread-heavy suites under
# ThreadSanitizer.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/install-deps.sh
jobs=$(nproc)

cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZK_TESTS=ON -DZK_SANITIZE=address
cmake --build build/asan -j "$jobs"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
ctest --test-dir build/asan --output-on-failure -j "$jobs"

# A few seconds of every fuzz target on its seeds.
bash fuzz/smoke.sh 3

cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZK_TESTS=ON -DZK_SANITIZE=thread
cmake --build build/tsan -j "$jobs"
if [ -n "$(ctest --test-dir build/tsan -N | grep -E '^ *Test +#')" ]; then
  TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1:suppressions=$root/cmake/tsan.supp} \
    ctest --test-dir build/tsan --output-on-failure -j "$jobs"
fi
