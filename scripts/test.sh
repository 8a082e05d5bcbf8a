#!/usr/bin/env bash
# Sets up, builds and runs the whole test suite: the Linux build and its tests,
# then both Windows executables (cross-compiled with mingw-w64) and their tests
# under Wine, the 32-bit one's by CPU emulation.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh g++-mingw-w64-i686-win32 g++-mingw-w64-x86-64-win32 wine64 \
  dpkg-dev lintian groff-base man-db

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUORVIX_BUILD_TESTS=ON >/dev/null
cmake --build build -j 2

# The 32-bit executable is the release target; its tests run under Debian's
# i386 Wine, run by qemu.
bash scripts/wine32-setup.sh build-win32/wine32
cmake -S . -B build-win32 -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake \
  -DCMAKE_BUILD_TYPE=Release -DQUORVIX_BUILD_TESTS=ON >/dev/null
cmake --build build-win32 -j 2

cmake -S . -B build-win64 -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-x86_64.cmake \
  -DCMAKE_BUILD_TYPE=Release -DQUORVIX_BUILD_TESTS=ON \
  -DQUORVIX_LINUX_EXE="$PWD/build/quorvix" >/dev/null
cmake --build build-win64 -j 2

status=0
ctest --test-dir build -j 2 --output-on-failure || status=1
# The Linux suite under ASan and UBSan (build-asan/), then each fuzz target for
# 30 s (build-fuzz/): run beside the Windows tests, which mostly wait on one
# emulated process at a time; their output follows.
checks() {
  local failed=0
  mkdir -p build-asan build-fuzz
  bash scripts/sanitize.sh >build-asan/suite.log 2>&1 || failed=1
  bash scripts/fuzz.sh >build-fuzz/run.log 2>&1 || failed=1
  return "$failed"
}
checks &
checking=$!
ctest --test-dir build-win64 -j 2 --output-on-failure || status=1
ctest --test-dir build-win32 -j 2 --output-on-failure || status=1
if wait "$checking"; then
  tail -n 4 build-asan/suite.log
  tail -n 5 build-fuzz/run.log
else
  cat build-asan/suite.log build-fuzz/run.log
  status=1
fi
exit "$status"
