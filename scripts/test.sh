#!/usr/bin/env bash
# Sets up, builds and runs the tests, by lane. With no argument, the whole run
# (what CI runs): the Linux build and its tests, both Windows executables
# (cross-compiled with mingw-w64) and their tests under Wine, the 32-bit one's
# by CPU emulation, the suite under the sanitizers, the fuzz targets, the format
# check and clang-tidy. Every tree builds with warnings as errors.
#
#   bash scripts/test.sh            the whole run
#   bash scripts/test.sh quick      the Linux build, its unit and end-to-end tests
#                                   and the format check: the lane to run while working
#   bash scripts/test.sh LANE       one lane: wine64, wine32, sanitize, fuzz, format, tidy
set -euo pipefail
cd "$(dirname "$0")/.."

lane=${1:-all}
case $lane in
  all | quick | wine64 | wine32 | sanitize | fuzz | format | tidy) ;;
  *)
    echo "usage: scripts/test.sh [quick|wine64|wine32|sanitize|fuzz|format|tidy]" >&2
    exit 2
    ;;
esac

# The Linux tree's tests include the packages' (lintian, the manual page).
linux_packages=(dpkg-dev lintian groff-base man-db)

build_linux() {
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUORVIX_BUILD_TESTS=ON \
    -DQUORVIX_WERROR=ON >/dev/null
  cmake --build build -j 2
}

# The 32-bit executable is the release target; its tests run under Debian's
# i386 Wine, run by qemu.
build_win32() {
  bash scripts/wine32-setup.sh build-win32/wine32
  cmake -S . -B build-win32 -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake \
    -DCMAKE_BUILD_TYPE=Release -DQUORVIX_BUILD_TESTS=ON -DQUORVIX_WERROR=ON >/dev/null
  cmake --build build-win32 -j 2
}

# Needs the Linux build: one of its tests compares the two programs.
build_win64() {
  cmake -S . -B build-win64 -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-x86_64.cmake \
    -DCMAKE_BUILD_TYPE=Release -DQUORVIX_BUILD_TESTS=ON -DQUORVIX_WERROR=ON \
    -DQUORVIX_LINUX_EXE="$PWD/build/quorvix" >/dev/null
  cmake --build build-win64 -j 2
}

# Every C++ source of the project against .clang-format; changes nothing.
format_check() {
  find app platform Lib tests bench fuzz \( -name '*.cpp' -o -name '*.h' \) -print0 |
    sort -z | xargs -0 clang-format --dry-run -Werror
}

# clang-tidy (.clang-tidy) over the product's sources of the Linux build, with
# that build's compile commands (whose link-time optimisation flags are GCC's),
# less GCC's tuning flag (CMakeLists.txt), which clang does not know.
tidy_check() {
  local files db
  mapfile -t files < <(sed -n 's/^ *"file": "\(.*\)",\{0,1\}$/\1/p' build/compile_commands.json |
    grep -E "^$PWD/(app|platform|Lib)/" | sort -u)
  db=$(mktemp -d "${TMPDIR:-/tmp}/quorvix-tidy.XXXXXX")
  sed 's/ \\"-mtune-ctrl=[^"]*\\"//g' build/compile_commands.json >"$db/compile_commands.json"
  local status=0
  printf '%s\0' "${files[@]}" | xargs -0 -n 4 -P 2 clang-tidy -p "$db" --quiet --warnings-as-errors='*' \
    --extra-arg=-Wno-ignored-optimization-argument || status=$?
  rm -rf "$db"
  return "$status"
}

case $lane in
  quick)
    bash scripts/setup.sh clang-format "${linux_packages[@]}"
    build_linux
    status=0
    ctest --test-dir build -j 2 --output-on-failure || status=1
    format_check || status=1
    exit "$status"
    ;;
  wine64)
    bash scripts/setup.sh g++-mingw-w64-x86-64-win32 wine64
    build_linux
    build_win64
    exec ctest --test-dir build-win64 -j 2 --output-on-failure
    ;;
  wine32)
    bash scripts/setup.sh g++-mingw-w64-i686-win32 wine64
    build_win32
    exec ctest --test-dir build-win32 -j 2 --output-on-failure
    ;;
  sanitize)
    bash scripts/setup.sh "${linux_packages[@]}"
    exec bash scripts/sanitize.sh
    ;;
  fuzz) exec bash scripts/fuzz.sh ;;
  format)
    bash scripts/setup.sh clang-format
    format_check && echo "format: every source as .clang-format has it"
    exit
    ;;
  tidy)
    bash scripts/setup.sh clang-tidy
    build_linux
    tidy_check && echo "tidy: no finding"
    exit
    ;;
esac

# Everything the lanes install, at once: no lane installs anything while
# another runs beside it.
bash scripts/setup.sh g++-mingw-w64-i686-win32 g++-mingw-w64-x86-64-win32 wine64 \
  clang-format clang-tidy clang libclang-rt-14-dev "${linux_packages[@]}"
build_linux
build_win32

# The 32-bit lane is the longest chain of the run and one emulated process at
# a time: it starts as soon as its tree is built and keeps its priority, while
# everything after it runs beside it at a lower one (nice), so that the
# emulation has a core of its own and the rest of the work fills the other.
ctest --test-dir build-win32 -j 2 --output-on-failure >build-win32/lane.log 2>&1 &
emulating=$!
renice -n 10 -p $$ >/dev/null || true

status=0
build_win64
ctest --test-dir build -j 2 --output-on-failure || status=1

# The Linux suite under ASan and UBSan (build-asan/) and the threads' tests
# under ThreadSanitizer (build-tsan/), then each fuzz target for 30 s
# (build-fuzz/): beside the 64-bit lane and the source checks; their output
# follows.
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
format_check && echo "format: every source as .clang-format has it" || status=1
tidy_check && echo "tidy: no finding" || status=1

wait "$emulating" || status=1
cat build-win32/lane.log
if wait "$checking"; then
  # The ASan+UBSan suite's summary, then the ThreadSanitizer run's.
  grep -E "tests passed|PASSED|did not run|Skipped" build-asan/suite.log || true
  tail -n 5 build-fuzz/run.log
else
  cat build-asan/suite.log build-fuzz/run.log
  status=1
fi
exit "$status"
