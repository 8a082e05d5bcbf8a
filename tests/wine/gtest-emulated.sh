#!/usr/bin/env bash
# Runs a GoogleTest program of the 32-bit Windows build under emulated Wine and
# judges it by the XML report the program writes once its last test is done.
#   gtest-emulated.sh WINDOWS_EXE [GTEST_ARGUMENTS...]
# Under qemu a Wine process now and then crashes or hangs on its way out after
# its tests have all run, or leaves a helper process holding its output pipe;
# waiting on the pipe then waits until CTest's timeout. Here the output goes to
# a file, and a process that lingers more than a minute after its report is
# stopped. The verdict is the report's: every test ran and none failed. Any
# fault before the report, or a report with a failure, fails the run.
# Wine's environment (WINEPREFIX, WINELOADER, ...) comes from CTest.
set -uo pipefail
exe=$1
shift
: "${WINELOADER:?}"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
report=$work/report.xml
grace=60

# Wine maps drive Z: to the Unix root.
"$WINELOADER" "$exe" "$@" "--gtest_output=xml:Z:$report" >"$work/output" 2>&1 </dev/null &
program=$!

lingered=0
waited=0
while kill -0 "$program" 2>/dev/null; do
  if [[ -s $report ]] && grep -q '</testsuites>' "$report"; then
    if ((waited >= grace)); then
      kill -KILL "$program" 2>/dev/null
      lingered=1
      break
    fi
    ((waited += 1))
  fi
  sleep 1
done
wait "$program"
status=$?
cat "$work/output"

if [[ ! -s $report ]] || ! grep -q '</testsuites>' "$report"; then
  echo "gtest-emulated: no complete report from $exe (exit status $status)" >&2
  exit 1
fi
# The first element after the XML declaration sums up the whole run.
summary=$(grep -m1 '<testsuites ' "$report")
if [[ $summary != *' failures="0"'* || $summary != *' errors="0"'* ]]; then
  echo "gtest-emulated: the report counts failures: $summary" >&2
  exit 1
fi
if ((lingered)); then
  echo "gtest-emulated: every test passed; the process was still there ${grace} s after its report and was stopped" >&2
elif ((status != 0)); then
  echo "gtest-emulated: every test passed; the process then ended with status $status" >&2
fi
exit 0
