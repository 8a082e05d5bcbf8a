#!/usr/bin/env bash
# Builds the release packages into packages/: the Linux program as a .deb and
# a .tar.gz, and one zip per Windows executable (32-bit and 64-bit). Uses the
# build trees of scripts/test.sh (build, build-win32, build-win64), configured
# for a release build.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh g++-mingw-w64-i686-win32 g++-mingw-w64-x86-64-win32 dpkg-dev

out=$PWD/packages
mkdir -p "$out"
build() {
  local dir=$1
  shift
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release "$@" >/dev/null
  cmake --build "$dir" -j 2 --target quorvix
  cpack --config "$dir/CPackConfig.cmake" -B "$out" >/dev/null
}
build build
build build-win32 -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake
build build-win64 -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-x86_64.cmake
rm -rf "$out/_CPack_Packages"
ls -l "$out"
