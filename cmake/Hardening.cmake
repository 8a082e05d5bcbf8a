# Debian's hardening flags (dpkg-buildflags with hardening=+all) for the
# optimised Linux builds: fortified libc calls, stack protector, format
# checks, a position-independent executable, a read-only GOT (relro, now).
# Not under the sanitizers or the fuzzer, which bring their own checks and
# would report through fortified calls differently; not for the Windows
# builds, where mingw's run-time differs.
option(QUORVIX_HARDEN "Build optimised Linux builds with Debian's hardening flags" ON)
if(QUORVIX_HARDEN AND NOT WIN32 AND NOT QUORVIX_SANITIZE AND NOT QUORVIX_BUILD_FUZZ)
  # Fortification needs an optimising build.
  set(optimised "$<NOT:$<CONFIG:Debug>>")
  add_compile_options(
    "$<${optimised}:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=2>"
    "$<${optimised}:-fstack-protector-strong;-Wformat;-Werror=format-security>")
  add_link_options("$<${optimised}:LINKER:-z,relro;LINKER:-z,now>")
  include(CheckPIESupported)
  check_pie_supported()
  set(CMAKE_POSITION_INDEPENDENT_CODE ON)
endif()
