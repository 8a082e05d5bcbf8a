# Shared part of the mingw-w64 toolchain files: the caller sets
# CMAKE_SYSTEM_PROCESSOR, QUORVIX_MINGW_TRIPLE and QUORVIX_WINDOWS_VERSION
# (MAJOR.MINOR) first.
set(CMAKE_SYSTEM_NAME Windows)

# The win32 thread model: the program runs on one thread, and the posix
# model's run-time (winpthreads) would import functions of newer Windows
# versions than the program itself needs.
set(CMAKE_C_COMPILER ${QUORVIX_MINGW_TRIPLE}-gcc-win32)
set(CMAKE_CXX_COMPILER ${QUORVIX_MINGW_TRIPLE}-g++-win32)
set(CMAKE_RC_COMPILER ${QUORVIX_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${QUORVIX_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Everything links statically, so the executable needs no DLL beside the
# system's own; it is a console program.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++ -mconsole")
# The program's header names the oldest Windows that has every function it
# imports (a test compares the two).
string(REPLACE "." ";" version "${QUORVIX_WINDOWS_VERSION}")
list(GET version 0 major)
list(GET version 1 minor)
set(QUORVIX_WINDOWS_LINK_OPTIONS
    "LINKER:--major-os-version,${major},--minor-os-version,${minor}"
    "LINKER:--major-subsystem-version,${major},--minor-subsystem-version,${minor}")
