#!/usr/bin/env bash
# Whole-process benchmark: quorvix against `cat IN > OUT` (the floor), against
# a baseline build of an earlier commit run side by side in the same run, and
# Miller's framed table printer on the same tables. Installs what it needs,
# builds in build-bench/, generates the inputs once in bench/out/ and writes
# the figures to bench/out/results.txt.
#
#   bash bench/run.sh                          # the speed workloads
#   BASELINE=a711ecb RUNS=5 bash bench/run.sh typical
#   MILLER_RUNS=0 bash bench/run.sh empty-lines comma-only typical-4g   # memory shapes
#
# Environment: RUNS (repeats of each program, default 3), MILLER_RUNS
# (default 1; 0 skips Miller), MICRO=0 skips the micro-benchmarks, BASELINE (a
# commit to build in build-baseline/ through a git worktree and time beside
# this one), QUORVIX (another quorvix binary to time in place of this build),
# RESULTS (the results file). Every figure is the median wall time and the
# mean CPU time (user + system) of the runs, and the peak RSS of one more run;
# the machine's CPU pressure (/proc/pressure/cpu, avg60) is printed before and
# after each workload, since other work on the machine stretches wall times.
#
# The 8 GiB conversion under a 1 GiB address-space limit is bench/big.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

bash scripts/setup.sh libbenchmark-dev hyperfine miller time
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUORVIX_BUILD_TESTS=OFF \
  -DQUORVIX_BUILD_BENCH=ON >/dev/null
cmake --build build-bench -j 2 >/dev/null

runs=${RUNS:-3}
miller_runs=${MILLER_RUNS:-1}
out=bench/out
mkdir -p "$out"
results=${RESULTS:-$out/results.txt}
quorvix=${QUORVIX:-build-bench/quorvix}

baseline=
if [[ -n ${BASELINE:-} ]]; then
  # The baseline's own sources in a worktree, built the same way.
  if [[ ! -d build-baseline/src ]]; then
    git worktree add --detach build-baseline/src "$BASELINE" >/dev/null
  fi
  git -C build-baseline/src checkout -q --detach "$BASELINE"
  cmake -S build-baseline/src -B build-baseline/build -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DQUORVIX_BUILD_TESTS=OFF >/dev/null
  cmake --build build-baseline/build -j 2 --target quorvix >/dev/null
  baseline=build-baseline/build/quorvix
fi

# name: generator arguments, or a shape made here (see make_shape)
declare -A shapes=(
  [typical]="--sections 20 --rows 50000"
  [many-sections]="--sections 100000 --rows 10"
  [huge-section]="--sections 1 --rows 5000000 --kinds int,word,int"
  [long-values]="--sections 4 --rows 10 --kinds int,long,word --long-min 1048576 --long-max 4194304"
  [typical-4g]="--sections 800 --rows 50000"
  [empty-lines]="shape"
  [comma-only]="shape"
)
order=(typical many-sections huge-section long-values)
if (($#)); then order=("$@"); fi

# Shapes the generator does not make: 1 GiB of empty lines; a header row and a
# data row of 16 Mi commas each (32 MiB).
make_shape() {
  local name=$1 file=$2
  case $name in
    empty-lines) head -c $((1 << 30)) /dev/zero | tr '\0' '\n' >"$file" ;;
    comma-only)
      {
        echo "#Section - Commas"
        head -c $((16 << 20)) /dev/zero | tr '\0' ','
        echo
        head -c $((16 << 20)) /dev/zero | tr '\0' ','
        echo
      } >"$file"
      ;;
  esac
}

generate() {
  local name=$1 stamp="$out/$1.args"
  local args="${shapes[$name]} --seed 7"
  if [[ -f $out/$name.txt && -f $stamp && $(cat "$stamp") == "$args" ]]; then
    return
  fi
  if [[ ${shapes[$name]} == shape ]]; then
    make_shape "$name" "$out/$name.txt"
  else
    # shellcheck disable=SC2086
    build-bench/quorvix_gen --out "$out/$name.txt" --csv "$out/$name.csv" $args
  fi
  echo "$args" >"$stamp"
}

load() {
  awk '/^some/ {sub("avg60=", "", $3); print $3}' /proc/pressure/cpu
}

# Times a shell command with hyperfine (N runs) and once more under
# /usr/bin/time for its peak RSS; prints the median wall time and the mean CPU
# time in seconds, and the peak RSS in KiB.
measure() {
  local n=$1 cmd=$2 t c m
  if ! hyperfine --runs "$n" --style none --export-csv "$out/time.csv" "$cmd" \
    >/dev/null 2>"$out/hyperfine.err"; then
    cat "$out/hyperfine.err" >&2
    exit 1
  fi
  t=$(awk -F, 'NR == 2 {print $4}' "$out/time.csv")
  c=$(awk -F, 'NR == 2 {print $5 + $6}' "$out/time.csv")
  /usr/bin/time -f '%M' -o "$out/time.tmp" sh -c "$cmd" >/dev/null 2>&1
  m=$(tail -n 1 "$out/time.tmp")
  echo "$t $c $m"
}

{
  echo "quorvix benchmark, $(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) cores, $(uname -m)"
  echo "commit $(git rev-parse --short HEAD)$(git diff --quiet || echo ' (modified)'), quorvix: $quorvix${baseline:+, baseline: $BASELINE}"
  echo "wall: median of $runs runs (Miller: $miller_runs) by hyperfine; cpu: mean user+system; RSS: peak MiB by /usr/bin/time"
  echo "load: /proc/pressure/cpu some avg60 (% of time something waited for a CPU) before/after"
  echo
  printf '%-13s %6s | %11s | %-18s | %-18s | %-18s | %8s | %6s %6s %6s %7s\n' \
    workload "MiB" "load" "cat+sync wall/cpu" "quorvix wall/cpu" "baseline wall/cpu" "Miller" \
    "RSS q" "base" "q/c+fs" "q/base"
} | tee "$results"

for name in "${order[@]}"; do
  generate "$name"
  in=$out/$name.txt
  size=$(stat -c %s "$in")
  mib=$(awk -v s="$size" 'BEGIN {printf "%.0f", s / 1048576}')
  before=$(load)
  # The copy flushed to disk, as the report is.
  read -r sync_t sync_c _ < <(measure "$runs" "cat $in > $out/$name.cat && sync $out/$name.cat")
  rm -f "$out/$name.cat"
  read -r q_t q_c q_m < <(measure "$runs" "$quorvix $in")
  b_t=nan b_c=nan b_m=0
  if [[ -n $baseline ]]; then
    read -r b_t b_c b_m < <(measure "$runs" "$baseline $in")
  fi
  m_t=nan
  if ((miller_runs > 0)) && [[ -f $out/$name.csv ]]; then
    read -r m_t _ _ < <(measure "$miller_runs" \
      "mlr --icsvlite --opprint --barred cat $out/$name.csv > $out/$name.mlr")
    # Miller 6.6 prints nothing, and exits 0, for lines beyond its reader's limit.
    [[ -s $out/$name.mlr ]] || m_t=nan
  fi
  after=$(load)
  awk -v n="$name" -v mib="$mib" -v lb="$before" -v la="$after" -v st="$sync_t" -v sc="$sync_c" \
    -v qt="$q_t" -v qc="$q_c" -v qm="$q_m" -v bt="$b_t" -v bc="$b_c" -v bm="$b_m" -v mt="$m_t" 'BEGIN {
      base = bt == "nan" ? sprintf("%-18s", "n/a") : sprintf("%7.3f / %7.3f  ", bt, bc)
      miller = mt == "nan" ? sprintf("%8s", "n/a") : sprintf("%8.2f", mt)
      ratio = bt == "nan" ? sprintf("%7s", "n/a") : sprintf("%.2f/%.2f", qt / bt, qc / bc)
      printf "%-13s %6s | %5.1f/%5.1f | %7.3f / %7.3f   | %7.3f / %7.3f   | %s | %s | %6.0f %6.0f %6.1f %s\n",
        n, mib, lb, la, st, sc, qt, qc, base, miller, qm / 1024, bm / 1024, qt / st, ratio }' |
    tee -a "$results"
  rm -f "$out/$name.mlr" "$out/$name.fmt.txt"
done
echo "(q/base: wall ratio / cpu ratio)" | tee -a "$results"

if [[ ${MICRO:-1} != 0 ]]; then
  echo | tee -a "$results"
  build-bench/quorvix_micro --benchmark_min_time=0.2 2>/dev/null | tee -a "$results"
  build-bench/quorvix_store_bench 2>/dev/null | tee -a "$results"  # the settings store's parser
fi
echo "results written to $root/$results"
