#!/usr/bin/env bash
# Makes Debian's 32-bit (i386) Wine runnable on a machine whose kernel runs no
# 32-bit code: qemu's user-mode emulator runs Wine's i386 loader, and the
# host's wineserver64 serves it.
#   wine32-setup.sh DIR     sets it up in DIR (for example build-win32/wine32)
# Afterwards DIR/root/usr/lib/wine/wine is the loader to use as WINELOADER (the
# i686 toolchain file finds it there); the prefix must be made with
# WINEARCH=win32. The packages come from Debian with `apt-get download`, under
# an apt state of their own in DIR, so the system's dpkg architectures and
# package lists stay as they are; nothing is installed. A second run finds
# everything in place and does nothing.
set -euo pipefail
dir=$(mkdir -p "$1" && cd "$1" && pwd)
root=$dir/root
loader=$root/usr/lib/wine/wine
# The version of the loader script below; a change makes a new tree.
layout=2

if [[ -f $dir/ready && $(cat "$dir/ready") == "$layout" ]]; then
  exit 0
fi
[[ -x /usr/lib/wine/wineserver64 ]] || {
  echo "wine32-setup: /usr/lib/wine/wineserver64 missing (Debian package wine64)" >&2
  exit 1
}

apt_dir=$dir/apt
mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$dir/debs"
: >"$apt_dir/status"
cat >"$apt_dir/apt.conf" <<EOF
APT::Architecture "i386";
APT::Architectures { "i386"; "amd64"; };
APT::Sandbox::User "root";
Dir::State "$apt_dir";
Dir::State::lists "$apt_dir/lists";
Dir::State::status "$apt_dir/status";
Dir::Cache "$apt_dir/cache";
EOF
export APT_CONFIG=$apt_dir/apt.conf
echo "wine32-setup: fetching Debian's i386 Wine and qemu-user-static into $dir"
apt-get update -qq
# wine32 holds the loader, libwine the DLLs; libc6 and libgcc-s1 are all the
# Unix side needs to run console programs; user32 needs mingw's zlib.
(cd "$dir/debs" && rm -f ./*.deb &&
  apt-get download -qq wine32 libwine libc6 libgcc-s1 libz-mingw-w64 qemu-user-static:amd64)

rm -rf "$root" "$dir/qemu"
for deb in "$dir"/debs/*_i386.deb; do dpkg-deb -x "$deb" "$root"; done
mkdir -p "$dir/qemu"
dpkg-deb --fsys-tarfile "$dir"/debs/qemu-user-static_*.deb |
  tar -x -C "$dir/qemu" ./usr/bin/qemu-i386-static
# Wine loads a DLL from its own folder only when it is marked as one of its
# builtin DLLs, as libwine's install step marks mingw's zlib.
mkdir -p "$dir/zlib"
dpkg-deb -x "$dir"/debs/libz-mingw-w64_*.deb "$dir/zlib"
zlib=$dir/zlib/usr/i686-w64-mingw32/lib/zlib1.dll
{
  head -c 64 "$zlib"
  printf 'Wine builtin DLL\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0'
  tail -c +97 "$zlib"
} >"$root/usr/lib/i386-linux-gnu/wine/i386-windows/zlib1.dll"
rm -rf "$dir/zlib"

# Debian's i386 Wine has no preloader, and Wine starts every new process by
# executing the loader found beside the running one, so the loader's own
# path must be a program this kernel can run: a script that hands the real
# loader to qemu. WINELOADERNOEXEC keeps the loader from re-executing itself;
# with qemu's default guest address space of 4 GiB Wine keeps reserving memory
# for ever, and with 2 GiB it cannot map the shared user data.
mv "$loader" "$loader.i386"
cat >"$loader" <<EOF
#!/bin/sh
WINELOADERNOEXEC=1 exec "$dir/qemu/usr/bin/qemu-i386-static" -R 0x88000000 -L "$root" \\
  -0 "\$0" "$loader.i386" "\$@"
EOF
chmod +x "$loader"
echo "$layout" >"$dir/ready"
echo "wine32-setup: ready ($(du -sh "$dir" | cut -f1)); loader $loader"
