# Cross build of the 64-bit Windows console program with Debian's mingw-w64.
# CTest starts its Windows executables through wine64.
#   cmake -S . -B build-win64 -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-x86_64.cmake
set(CMAKE_SYSTEM_PROCESSOR AMD64)
set(QUORVIX_MINGW_TRIPLE x86_64-w64-mingw32)
# Windows Vista: a temporary report marked for deletion until it is committed
# (SetFileInformationByHandle), guarded by a slim reader/writer lock.
set(QUORVIX_WINDOWS_VERSION 6.0)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)

# Debian's wine64 package puts the loader and its server here, outside PATH.
set(CMAKE_CROSSCOMPILING_EMULATOR /usr/lib/wine/wine64)
set(QUORVIX_WINESERVER /usr/lib/wine/wineserver64)
