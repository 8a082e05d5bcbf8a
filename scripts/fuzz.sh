#!/usr/bin/env bash
# Builds the libFuzzer targets in build-fuzz/ (clang; the targets and the
# project's libraries with AddressSanitizer and UndefinedBehaviorSanitizer,
# halting at the first report) and runs each from its seeds in
# fuzz/corpus/TARGET/ for FUZZ_SECONDS (default 30), FUZZ_JOBS (default 2)
# at a time. A finding fails the run;
# its input is kept in build-fuzz/findings/TARGET/ and shown in hex. Nothing
# else stays behind: the inputs found on the way and the
# logs go with the run.
#
#   bash scripts/fuzz.sh                               # every target, 30 s each
#   FUZZ_SECONDS=3600 bash scripts/fuzz.sh registry_file    # one target, an hour
#   QUORVIX_SIMD=sse2 bash scripts/fuzz.sh base64 comma_text convert  # one kernel path
#                                               # (scalar, sse2, ssse3, avx2; default the best)
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh clang libclang-rt-14-dev

cmake -S . -B build-fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQUORVIX_BUILD_FUZZ=ON -DQUORVIX_BUILD_TESTS=OFF -DQUORVIX_WERROR=ON >/dev/null
cmake --build build-fuzz -j 2 >/dev/null

seconds=${FUZZ_SECONDS:-30}
targets=("$@")
((${#targets[@]})) || targets=(comma_text base64 command_line registry_file convert)
work=$(mktemp -d "${TMPDIR:-/tmp}/quorvix-fuzz.XXXXXX")
trap 'rm -rf "$work"' EXIT

# One target; its report lines go to $work/TARGET/report, a finding's input
# to build-fuzz/findings/TARGET/.
fuzz_target() {
  local t=$1 dir=$work/$1
  mkdir -p "$dir/corpus" "$dir/found"
  if "build-fuzz/quorvix_fuzz_$t" -max_total_time="$seconds" \
    -timeout=10 -print_final_stats=1 -artifact_prefix="$dir/found/" \
    "$dir/corpus" "fuzz/corpus/$t" >"$dir/log" 2>&1; then
    local runs rate
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$dir/log")
    rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$dir/log")
    echo "fuzz $t: ${runs:-?} inputs in ${seconds} s (${rate:-?}/s), no finding" >"$dir/report"
    return 0
  fi
  {
    echo "fuzz $t: FINDING"
    grep -v '^#\|^INFO\|^stat::' "$dir/log" | tail -n 40
    mkdir -p "build-fuzz/findings/$t"
    for f in "$dir"/found/*; do
      [[ -e $f ]] || continue
      cp "$f" "build-fuzz/findings/$t/"
      echo "input kept as build-fuzz/findings/$t/$(basename "$f"):"
      od -A d -t x1z "$f" | head -n 20
    done
  } >"$dir/report"
  touch "$dir/failed"
}

# FUZZ_JOBS targets at a time (default 2, one a core of the CI machine).
for t in "${targets[@]}"; do
  while (($(jobs -rp | wc -l) >= ${FUZZ_JOBS:-2})); do wait -n || true; done
  fuzz_target "$t" &
done
wait

status=0
for t in "${targets[@]}"; do
  cat "$work/$t/report"
  [[ ! -e $work/$t/failed ]] || status=1
done
exit "$status"
