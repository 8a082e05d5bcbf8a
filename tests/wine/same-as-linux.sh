#!/usr/bin/env bash
# Runs every golden case with the Linux program and with the Windows program
# under Wine, each in a copy of the case's inputs, and compares exit status,
# standard output and every file the two runs leave.
#   same-as-linux.sh LINUX_EXE WINDOWS_EXE CASES_DIR
# Wine's environment (WINEPREFIX, WINELOADER, ...) comes from CTest.
set -euo pipefail
linux_exe=$1 windows_exe=$2 cases=$3
: "${WINELOADER:?}"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

failed=0
for case_dir in "$cases"/*/; do
  name=$(basename "$case_dir")
  mapfile -t args <"$case_dir/cmd"
  for side in linux windows; do
    mkdir -p "$work/$name/$side"
    find "$case_dir" -mindepth 1 -maxdepth 1 ! -name cmd ! -name expect \
      -exec cp -r {} "$work/$name/$side/" \;
  done
  set +e
  (cd "$work/$name/linux" &&
    QUORVIX_REGISTRY_DIR="$work/$name/linux-registry" "$linux_exe" "${args[@]}" \
      >"$work/$name/linux.out" 2>/dev/null)
  linux_status=$?
  (cd "$work/$name/windows" &&
    "$WINELOADER" "$windows_exe" "${args[@]}" >"$work/$name/windows.out" 2>/dev/null </dev/null)
  windows_status=$?
  set -e
  if [[ $linux_status != "$windows_status" ]]; then
    echo "$name: exit status $linux_status on Linux, $windows_status on Windows"
    failed=1
  fi
  if ! cmp -s "$work/$name/linux.out" "$work/$name/windows.out"; then
    echo "$name: standard output differs"
    failed=1
  fi
  if ! diff -r "$work/$name/linux" "$work/$name/windows" >/dev/null; then
    echo "$name: the files left behind differ:"
    diff -rq "$work/$name/linux" "$work/$name/windows" || true
    failed=1
  fi
  [[ $failed == 1 ]] || echo "$name: same on Linux and Windows"
done
exit "$failed"
