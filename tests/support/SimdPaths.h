// Running checks under every kernel path of this processor (Cpu.h's test
// seam): the scalar one always, the vector ones it has.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "Cpu.h"

namespace quorvix {

// "scalar", "sse2", "ssse3" or "avx2", for a test's trace. Beside TSimd's own
// namespace so that calls inside quorvix find it.
inline std::string_view SimdName(TSimd Level) noexcept {
  switch (Level) {
    case TSimd::Sse2:
      return "sse2";
    case TSimd::Ssse3:
      return "ssse3";
    case TSimd::Avx2:
      return "avx2";
    case TSimd::Scalar:
      break;
  }
  return "scalar";
}

}  // namespace quorvix

namespace quorvix::test {

// Scalar up to the best level of this processor.
inline std::vector<TSimd> SimdPaths() {
  std::vector<TSimd> paths;
  for (int level = 0; level <= static_cast<int>(CpuSimd()); ++level) {
    paths.push_back(static_cast<TSimd>(level));
  }
  return paths;
}

// Forces a path while it lives; the one before comes back after.
class TForcedSimd {
 public:
  explicit TForcedSimd(TSimd Level) : Before_(Simd()) { ForceSimd(Level); }
  ~TForcedSimd() { ForceSimd(Before_); }
  TForcedSimd(const TForcedSimd&) = delete;
  TForcedSimd& operator=(const TForcedSimd&) = delete;

 private:
  TSimd Before_;
};

// QUORVIX_SIMD=scalar|sse2|ssse3|avx2 forces that path for a whole fuzz or
// benchmark run. Returns the path in use, or exits for an unknown name or a
// path this processor lacks.
inline TSimd ForceSimdFromEnvironment() {
  const char* name = std::getenv("QUORVIX_SIMD");
  if (!name || !*name) return Simd();
  for (const TSimd level : SimdPaths()) {
    if (SimdName(level) == std::string_view(name)) return ForceSimd(level);
  }
  std::fprintf(stderr, "QUORVIX_SIMD=%s: not a path of this processor (best: %s)\n", name,
               std::string(SimdName(CpuSimd())).c_str());
  std::exit(2);
}

}  // namespace quorvix::test
