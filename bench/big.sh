#!/usr/bin/env bash
# Larger than memory: builds a section file of SIZE_GIB GiB (default 8) from
# copies of one generated slice, each copy's sections renamed so that every
# section is read, converts it under an address-space limit of LIMIT_MIB MiB
# (default 1024) and checks the report's size and SHA-256 against the expected report,
# put together from the literal model's report of the slice. Not part of CI;
# needs about 2.2 times SIZE_GIB of free disk in bench/out/ and deletes the big
# files afterwards (KEEP=1 keeps them).
#
#   bash bench/big.sh
#   SIZE_GIB=1 LIMIT_MIB=256 bash bench/big.sh
set -euo pipefail
cd "$(dirname "$0")/.."

size_gib=${SIZE_GIB:-8}
limit_mib=${LIMIT_MIB:-1024}
limit=$((limit_mib << 20))
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUORVIX_BUILD_TESTS=OFF \
  -DQUORVIX_BUILD_BENCH=ON >/dev/null
cmake --build build-bench -j 2 >/dev/null

out=bench/out
mkdir -p "$out"
slice=$out/big-slice.txt
big=$out/big.txt
report=$out/big.fmt.txt
cleanup() { [[ ${KEEP:-0} == 1 ]] || rm -f "$big" "$report"; }
trap cleanup EXIT

df -h "$out" | tail -n 1
build-bench/quorvix_gen --out "$slice" --sections 8 --rows 20000 --seed 11
# The slice ends with an empty line, so that copies do not run into each other.
[[ $(tail -c 2 "$slice" | od -An -c | tr -d ' ') == '\n\n' ]] || echo >>"$slice"
build-bench/quorvix_model "$slice" >"$out/big-slice.fmt"
sections=$(grep -c '^#Section - ' "$slice")
slice_size=$(stat -c %s "$slice")
copies=$(((size_gib * (1 << 30) + slice_size - 1) / slice_size))

echo "building $big: $copies copies of a $slice_size-byte slice of $sections sections"
rm -f "$big"
for ((k = 1; k <= copies; k++)); do
  sed "s/^#Section - /#Section - $k./" "$slice" >>"$big"
done

heading=$(printf 'Formatted file "%s"\r\n\r\n\r\nFound %d sections\r\n\r\n' "$slice" "$sections" | wc -c)
expect=$(
  {
    printf 'Formatted file "%s"\r\n\r\n\r\nFound %d sections\r\n\r\n' "$big" $((copies * sections))
    for ((k = 1; k <= copies; k++)); do
      tail -c +$((heading + 1)) "$out/big-slice.fmt" | sed "s/^Section - \"/Section - \"$k./"
    done
  } | tee >(wc -c >"$out/big-expect.size") | sha256sum | cut -d' ' -f1
)

echo "converting $(stat -c %s "$big") bytes under prlimit --as=$limit ($limit_mib MiB); load $(grep some /proc/pressure/cpu)"
/usr/bin/time -f 'wall %e s, user %U s, system %S s, peak RSS %M KiB' \
  prlimit --as="$limit" build-bench/quorvix "$big"
echo "load after: $(grep some /proc/pressure/cpu)"
got=$(sha256sum "$report" | cut -d' ' -f1)
echo "report: $(stat -c %s "$report") bytes, expected $(cat "$out/big-expect.size")"
if [[ $got == "$expect" && $(stat -c %s "$report") == $(cat "$out/big-expect.size") ]]; then
  echo "report matches the expected report (sha256 $got)"
else
  echo "REPORT DIFFERS: sha256 $got, expected $expect" >&2
  exit 1
fi
