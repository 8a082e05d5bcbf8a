# Instrumentation of every target of the build.
#
# QUORVIX_SANITIZE=ON: AddressSanitizer and UndefinedBehaviorSanitizer, each
# ending the process at its first report (scripts/test.sh runs the suite so in
# build-asan/).
# QUORVIX_SANITIZE_THREADS=ON: ThreadSanitizer, for the tests of the work that
# two threads share (scripts/sanitize.sh builds them so in build-tsan/).
# QUORVIX_BUILD_FUZZ=ON (clang): the same sanitizers and libFuzzer's coverage
# in the libraries too, which the fuzz targets then link as they are.
# Each of them defines QUORVIX_SANITIZED, which leaves out the kernels'
# inlining of whole loops (QUORVIX_FLATTEN in platform/Cpu.h).
option(QUORVIX_SANITIZE "Build everything with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
if(QUORVIX_SANITIZE OR QUORVIX_BUILD_FUZZ)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all
                      -fno-omit-frame-pointer -g)
  add_compile_definitions(QUORVIX_SANITIZED)
  add_link_options(-fsanitize=address,undefined -fno-sanitize-recover=all)
  if(QUORVIX_BUILD_FUZZ)
    add_compile_options(-fsanitize=fuzzer-no-link)
  endif()
endif()

option(QUORVIX_SANITIZE_THREADS "Build everything with ThreadSanitizer" OFF)
if(QUORVIX_SANITIZE_THREADS)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer -g)
  add_compile_definitions(QUORVIX_SANITIZED)
  add_link_options(-fsanitize=thread)
endif()
