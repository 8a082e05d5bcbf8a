#include "Cpu.h"

namespace quorvix {

TSimd CpuSimd() noexcept {
#if QUORVIX_X86
  // Before the run-time's own initialisation this may run first.
  __builtin_cpu_init();
  // AVX2 counts only where the system saves the wide registers, which the
  // run-time's check includes; the AVX2 kernels also count and find bits
  // with POPCNT, BMI1 and BMI2, which every processor with AVX2 has but a
  // virtual machine may hide.
  if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt") &&
      __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2")) {
    return TSimd::Avx2;
  }
  if (__builtin_cpu_supports("ssse3")) return TSimd::Ssse3;
  if (__builtin_cpu_supports("sse2")) return TSimd::Sse2;
#endif
  return TSimd::Scalar;
}

// A kernel called before this initialiser ran (from another one) finds the
// zero value, scalar, which is right everywhere.
TSimd detail::ActiveSimd = CpuSimd();

TSimd ForceSimd(TSimd Level) noexcept {
  const TSimd best = CpuSimd();
  detail::ActiveSimd = Level > best ? best : Level;
  return detail::ActiveSimd;
}

}  // namespace quorvix
