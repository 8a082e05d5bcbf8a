#!/usr/bin/env bash
# Makes the Debian package of a build tree, unpacks it into a scratch root as
# dpkg would install it, and runs the installed program on the example.
#   deb-install.sh BUILD_DIR SOURCE_DIR VERSION
set -euo pipefail
build=$1 src=$2 version=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

if ! cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work/out" >"$work/cpack.log" 2>&1; then
  cat "$work/cpack.log"
  exit 1
fi
debs=("$work"/out/*.deb)
deb=${debs[0]}
failed=0
fail() { echo "$*"; failed=1; }
[[ ${#debs[@]} == 1 && $(basename "$deb") == quorvix_"$version"_*.deb ]] ||
  fail "package file(s): ${debs[*]##*/}, expected quorvix_${version}_ARCH.deb"
[[ $(dpkg-deb -f "$deb" Package) == quorvix ]] || fail "package name: $(dpkg-deb -f "$deb" Package)"
[[ $(dpkg-deb -f "$deb" Version) == "$version" ]] || fail "package version: $(dpkg-deb -f "$deb" Version)"

dpkg -x "$deb" "$work/root"
exe=$work/root/usr/bin/quorvix
man=$work/root/usr/share/man/man1/quorvix.1.gz
[[ -x $exe ]] || { echo "no /usr/bin/quorvix in the package:"; dpkg-deb -c "$deb"; exit 1; }
[[ -f $man ]] || fail "no manual page /usr/share/man/man1/quorvix.1.gz"
if [[ -f $man ]]; then
  heading=$(zcat "$man" | head -n 1)
  [[ $heading =~ ^\.TH\ QUORVIX\ 1\ .*quorvix\ $version ]] || fail "manual page heading: $heading"
fi
for doc in copyright changelog.gz README.md; do
  [[ -f $work/root/usr/share/doc/quorvix/$doc ]] || fail "no /usr/share/doc/quorvix/$doc"
done
# The one version, from the build, whatever the user.
[[ $("$exe" --version) == "quorvix $version" ]] || fail "quorvix --version: $("$exe" --version)"
readelf -S "$exe" | grep -q -e '\.symtab' -e '\.debug' && fail "the installed program is not stripped"

mkdir "$work/run"
cp "$src/examples/fruit.txt" "$work/run/"
set +e
(cd "$work/run" && QUORVIX_REGISTRY_DIR="$work/registry" "$exe" fruit.txt >"$work/stdout" 2>"$work/stderr")
status=$?
set -e
[[ $status == 0 ]] || fail "exit status $status: $(cat "$work/stderr")"
[[ ! -s $work/stdout && ! -s $work/stderr ]] || fail "console output: $(cat "$work/stdout" "$work/stderr")"
cmp -s "$work/run/fruit.fmt.txt" "$src/tests/cases/fruit/expect/files/fruit.fmt.txt" ||
  fail "the report differs from tests/cases/fruit"
[[ -f $work/registry/HKEY_LOCAL_MACHINE.reg ]] || fail "no settings store written"
[[ $failed == 1 ]] || echo "$(basename "$deb"): installed program converts the example"
exit "$failed"
