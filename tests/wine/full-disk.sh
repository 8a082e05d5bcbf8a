#!/usr/bin/env bash
# A report write that runs out of room (a file-size limit stands in for a full
# disk) fails the Windows program with status 2, keeps the old report and leaves
# no temporary file.
#   full-disk.sh WINDOWS_EXE
# Wine's environment (WINEPREFIX, WINELOADER, ...) comes from CTest.
set -euo pipefail
exe=$1
: "${WINELOADER:?}"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

{
  printf '#Section - S\nv\n'
  for ((i = 0; i < 20000; ++i)); do echo QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVo=; done
} >in.txt
printf old >in.fmt.txt

# On Windows a full disk is an error from WriteFile; under Wine the limit would
# be a signal unless it is ignored, and an ignored signal stays ignored in the
# program Wine starts.
set +e
(
  trap '' XFSZ
  ulimit -f 64
  exec "$WINELOADER" "$exe" in.txt >stdout 2>stderr </dev/null
)
status=$?
set -e

failed=0
[[ $status == 2 ]] || { echo "exit status $status, expected 2"; failed=1; }
[[ ! -s stdout ]] || { echo "unexpected standard output: $(cat stdout)"; failed=1; }
grep -q 'in.fmt.txt' stderr || { echo "the error line does not name the report: $(cat stderr)"; failed=1; }
[[ $(cat in.fmt.txt) == old ]] || { echo "the old report was changed"; failed=1; }
left=$(ls -A | grep -v -x -e in.txt -e in.fmt.txt -e stdout -e stderr || true)
[[ -z $left ]] || { echo "left behind: $left"; failed=1; }
[[ $failed == 1 ]] || echo "full disk: old report kept, nothing left behind"
exit "$failed"
