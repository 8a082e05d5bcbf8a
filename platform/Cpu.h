// The vector instructions the byte kernels (Base64.h, Classes.h) may use,
// chosen once at start-up from what the processor and the system offer. Each
// kernel has a scalar form that runs anywhere and, on x86, forms compiled for
// the instruction sets below; only the chosen ones run, so the program starts
// on a processor without SSE2 too.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quorvix {

// Each level includes those before it.
enum class TSimd : std::uint8_t { Scalar, Sse2, Ssse3, Avx2 };

// The best level of this processor (scalar on other architectures).
TSimd CpuSimd() noexcept;

namespace detail {
// Set once before main from CpuSimd; read by every kernel call.
extern TSimd ActiveSimd;
}  // namespace detail

// The level the kernels use.
inline TSimd Simd() noexcept {
  return detail::ActiveSimd;
}

// Test seam: makes the kernels use Level, which must not be above CpuSimd()
// (a higher one is lowered to it), so that the tests, the fuzz targets and
// the benchmarks (bench/MicroBench.cpp) can run every path the processor has. Returns the level now
// in use. Not for the program itself, and not while another thread runs a kernel.
TSimd ForceSimd(TSimd Level) noexcept;

// A kernel may read a whole block of Width bytes from S, though fewer of them
// belong to its input, when the block lies within the page of S: that page
// is mapped, as S is, so the read cannot fault. The kernel masks off what
// lies past its input. The sanitizers would take those bytes for an overflow
// or a race, so the one load that reads them is marked QUORVIX_PAST_THE_END.
inline bool BlockWithinPage(const void* S, std::size_t Width) noexcept {
  constexpr std::uintptr_t kPage = 4096;
  return (reinterpret_cast<std::uintptr_t>(S) & (kPage - 1)) <= kPage - Width;
}
template <std::size_t Width>
inline bool BlockWithinPage(const void* S) noexcept {
  return BlockWithinPage(S, Width);
}

// Where a kernel's block past its input may reach: within the input's page
// (BlockWithinPage), or anywhere, the input lying in a buffer that keeps
// kReadSlack readable bytes after it (as TLineReader::Ahead's does), so that
// a block of up to that many bytes from within the input cannot fault.
enum class TReach : std::uint8_t { Page, Padded };
inline constexpr std::size_t kReadSlack = 64;
template <TReach Reach>
inline bool BlockReadable(const void* S, std::size_t Width) noexcept {
  return Reach == TReach::Padded ? Width <= kReadSlack : BlockWithinPage(S, Width);
}
template <std::size_t Width, TReach Reach>
inline bool BlockReadable(const void* S) noexcept {
  static_assert(Width <= kReadSlack);
  return BlockReadable<Reach>(S, Width);
}

}  // namespace quorvix

#define QUORVIX_PAST_THE_END __attribute__((no_sanitize("address", "thread")))

// Marks a function whose every call is inlined into it, so that a loop over
// many cells or blocks is compiled whole for one instruction set. Builds
// under a sanitizer (QUORVIX_SANITIZED) leave it out: instrumented, the
// flattened loops took GCC minutes to compile, and calls behave the same.
#ifdef QUORVIX_SANITIZED
#define QUORVIX_FLATTEN
#else
#define QUORVIX_FLATTEN __attribute__((flatten))
#endif

// Marks a rare path (a failure, a refill) that a flattened loop calls rather
// than inlines, so that the loop's own code stays small.
#define QUORVIX_RARE __attribute__((noinline, cold))

// Marks a function compiled for one instruction set; it may only be called
// once Simd() says the processor has that set.
#if defined(__x86_64__) || defined(__i386__)
#define QUORVIX_X86 1
#define QUORVIX_TARGET_SSE2 __attribute__((target("sse2")))
#define QUORVIX_TARGET_SSSE3 __attribute__((target("ssse3")))
#define QUORVIX_TARGET_AVX2 __attribute__((target("avx2,popcnt,bmi,bmi2")))
#else
#define QUORVIX_X86 0
#endif
