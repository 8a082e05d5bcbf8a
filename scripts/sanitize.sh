#!/usr/bin/env bash
# The Linux suite again, built in build-asan/ with AddressSanitizer and
# UndefinedBehaviorSanitizer (QUORVIX_SANITIZE=ON): the first report of either
# ends the program that met it, and the test fails. Then the tests of what two
# threads share (the worker, the conversion in both layouts, the differential
# test), built in build-tsan/ with ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
# At -O1, as AddressSanitizer's own guide suggests: the tree's compile jobs
# take 271 s against 418 s at -O2, and its suite 44 s of CPU against 32 s.
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVIX_SANITIZE=ON \
  "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g -DNDEBUG" -DQUORVIX_BUILD_TESTS=ON \
  -DQUORVIX_WERROR=ON >/dev/null
cmake --build build-asan -j 2
export ASAN_OPTIONS=detect_leaks=1:check_initialization_order=1:strict_init_order=1:detect_stack_use_after_return=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
ctest --test-dir build-asan -j 2 --output-on-failure

cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVIX_SANITIZE_THREADS=ON \
  -DQUORVIX_BUILD_TESTS=ON -DQUORVIX_WERROR=ON >/dev/null
cmake --build build-tsan -j 2 --target quorvix_unit_tests
TSAN_OPTIONS=halt_on_error=1 QUORVIX_DIFF_ROUNDS=200 build-tsan/tests/quorvix_unit_tests \
  --gtest_filter='Worker.*:Monitor.*:Conversion.*:Differential.*:LineReader.*:AtomicFileWriter*'
