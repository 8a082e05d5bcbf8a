#!/usr/bin/env bash
# Whole-process benchmark: quorvix against `cat IN > OUT` (the floor) and
# Miller's framed table printer on the same tables, over four workloads.
# Installs what it needs, builds in build-bench/, generates the inputs once in
# bench/out/ and writes the figures to bench/out/results.txt.
#
#   bash bench/run.sh                 # everything
#   RUNS=5 bash bench/run.sh typical  # chosen workloads, more repeats
#
# Environment: RUNS (repeats of quorvix and cat, default 3), MILLER_RUNS
# (default 1; 0 skips Miller), MICRO=0 skips the micro-benchmarks, QUORVIX
# (another quorvix binary to time, e.g. an older build), RESULTS (the results
# file).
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

# name: generator arguments
declare -A shapes=(
  [typical]="--sections 20 --rows 50000"
  [many-sections]="--sections 100000 --rows 10"
  [huge-section]="--sections 1 --rows 5000000 --kinds int,word,int"
  [long-values]="--sections 4 --rows 10 --kinds int,long,word --long-min 1048576 --long-max 4194304"
)
order=(typical many-sections huge-section long-values)
if (($#)); then order=("$@"); fi

generate() {
  local name=$1 stamp="$out/$1.args"
  local args="${shapes[$name]} --seed 7"
  if [[ -f $out/$name.txt && -f $out/$name.csv && -f $stamp && $(cat "$stamp") == "$args" ]]; then
    return
  fi
  # shellcheck disable=SC2086
  build-bench/quorvix_gen --out "$out/$name.txt" --csv "$out/$name.csv" $args
  echo "$args" >"$stamp"
}

# Times a shell command with hyperfine (N runs) and once more under
# /usr/bin/time for its peak RSS; prints the median wall time in seconds and the
# peak RSS in KiB.
measure() {
  local n=$1 cmd=$2 t m
  if ! hyperfine --runs "$n" --style none --export-csv "$out/time.csv" "$cmd" \
    >/dev/null 2>"$out/hyperfine.err"; then
    cat "$out/hyperfine.err" >&2
    exit 1
  fi
  t=$(awk -F, 'NR == 2 {print $4}' "$out/time.csv")
  /usr/bin/time -f '%M' -o "$out/time.tmp" sh -c "$cmd" >/dev/null 2>&1
  m=$(tail -n 1 "$out/time.tmp")
  echo "$t $m"
}

{
  echo "quorvix benchmark, $(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) cores, $(uname -m)"
  echo "commit $(git rev-parse --short HEAD)$(git diff --quiet || echo ' (modified)'), quorvix: $quorvix"
  echo "median wall seconds of $runs runs (Miller: $miller_runs) by hyperfine; peak RSS MiB by /usr/bin/time"
  echo
  printf '%-14s %7s | %6s %5s | %7s %5s | %7s %6s | %8s %6s | %6s %6s %8s %7s\n' \
    workload "in MiB" cat RSS cat+fs RSS quorvix RSS Miller RSS "q/cat" "q/c+fs" "Miller/q" "q MiB/s"
} | tee "$results"

for name in "${order[@]}"; do
  generate "$name"
  in=$out/$name.txt
  size=$(stat -c %s "$in")
  mib=$(awk -v s="$size" 'BEGIN {printf "%.1f", s / 1048576}')
  read -r cat_t cat_m < <(measure "$runs" "cat $in > $out/$name.cat")
  # The same with the copy flushed to disk, as the report is.
  read -r sync_t sync_m < <(measure "$runs" "cat $in > $out/$name.cat && sync $out/$name.cat")
  read -r q_t q_m < <(measure "$runs" "$quorvix $in")
  if ((miller_runs > 0)); then
    read -r m_t m_m < <(measure "$miller_runs" \
      "mlr --icsvlite --opprint --barred cat $out/$name.csv > $out/$name.mlr")
    # Miller 6.6 prints nothing, and exits 0, for lines beyond its reader's limit.
    [[ -s $out/$name.mlr ]] || m_t=nan m_m=0
  else
    m_t=nan m_m=0
  fi
  awk -v n="$name" -v mib="$mib" -v ct="$cat_t" -v cm="$cat_m" -v st="$sync_t" -v sm="$sync_m" \
    -v qt="$q_t" -v qm="$q_m" -v mt="$m_t" -v mm="$m_m" 'BEGIN {
      miller = mt == "nan" ? sprintf("%8s", "n/a") : sprintf("%8.2f", mt)
      ratio = mt == "nan" ? sprintf("%8s", "n/a") : sprintf("%8.1f", mt / qt)
      printf "%-14s %7s | %6.3f %5.0f | %7.3f %5.0f | %7.3f %6.0f | %s %6.0f | %6.1f %6.1f %s %7.0f\n",
        n, mib, ct, cm / 1024, st, sm / 1024, qt, qm / 1024, miller, mm / 1024,
        qt / ct, qt / st, ratio, mib / qt }' |
    tee -a "$results"
  rm -f "$out/$name.cat" "$out/$name.mlr" "$out/$name.fmt.txt"
done

if [[ ${MICRO:-1} != 0 ]]; then
  echo | tee -a "$results"
  build-bench/quorvix_micro --benchmark_min_time=0.2 2>/dev/null | tee -a "$results"
  build-bench/quorvix_store_bench 2>/dev/null | tee -a "$results"  # the settings store's parser
fi
echo "results written to $root/$results"
