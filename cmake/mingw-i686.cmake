# Cross build of the 32-bit Windows console program (the release target) with
# Debian's mingw-w64.
#   cmake -S . -B build-win32 -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake
# Its tests run when scripts/wine32-setup.sh has put Debian's i386 Wine, run
# by qemu, in BUILD_DIR/wine32 (or in QUORVIX_WINE32_DIR); without it they are
# off.
set(CMAKE_SYSTEM_PROCESSOR x86)
set(QUORVIX_MINGW_TRIPLE i686-w64-mingw32)
# Windows Vista: a temporary report marked for deletion until it is committed
# (SetFileInformationByHandle), guarded by a slim reader/writer lock.
set(QUORVIX_WINDOWS_VERSION 6.0)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)

if(NOT QUORVIX_WINE32_DIR)
  set(QUORVIX_WINE32_DIR "${CMAKE_BINARY_DIR}/wine32")
endif()
if(EXISTS "${QUORVIX_WINE32_DIR}/ready" AND EXISTS /usr/lib/wine/wineserver64)
  set(CMAKE_CROSSCOMPILING_EMULATOR "${QUORVIX_WINE32_DIR}/root/usr/lib/wine/wine")
  set(QUORVIX_WINESERVER /usr/lib/wine/wineserver64)
  set(QUORVIX_WINEARCH win32)
  # Every Windows process costs 10-25 s under emulation.
  set(QUORVIX_WINE_EMULATED ON)
endif()
