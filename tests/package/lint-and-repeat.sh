#!/usr/bin/env bash
# Makes the packages of a build tree twice and checks that the two makes give
# the same bytes (time stamps from the last commit, nothing of the moment),
# that the tarball is named for its architecture and carries the licence, and
# that lintian finds no error and no warning in the .deb.
#   lint-and-repeat.sh BUILD_DIR VERSION
set -euo pipefail
build=$1 version=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

for round in 1 2; do
  if ! cpack --config "$build/CPackConfig.cmake" -B "$work/$round" >"$work/cpack.log" 2>&1; then
    cat "$work/cpack.log"
    exit 1
  fi
  rm -rf "$work/$round/_CPack_Packages"
  # Whatever may differ between two makes has had its chance to.
  [[ $round == 1 ]] && sleep 1.1
done
failed=0
fail() { echo "$*"; failed=1; }

tarball=quorvix-$version-Linux-$(uname -m).tar.gz
deb=$(cd "$work/1" && ls ./*.deb)
deb=${deb#./}
[[ -f $work/1/$tarball ]] || fail "no $tarball among: $(ls "$work/1")"
for f in "$deb" "$tarball"; do
  cmp "$work/1/$f" "$work/2/$f" || fail "$f differs between two makes of one tree"
done
if [[ -f $work/1/$tarball ]]; then
  listing=$(tar -tzf "$work/1/$tarball")
  grep -qx "quorvix-$version-Linux-$(uname -m)/LICENSE.txt" <<<"$listing" ||
    fail "no LICENSE.txt at the top of $tarball: $listing"
fi

# lintian complains about running as root, which CI does; that is no finding.
if ! lintian --fail-on error,warning --display-info "$work/1/$deb" >"$work/lintian.log" 2>&1; then
  fail "lintian finds errors or warnings in $deb:"
fi
grep -v "^running with root privileges" "$work/lintian.log" || true
[[ $failed == 1 ]] || echo "$deb and $tarball: the same bytes twice; lintian: no error, no warning"
exit "$failed"
