// The comma-text splitter's byte classes and its kernels, which find a
// line's fields a block of bytes at a time. Classes.cpp splits rows into
// spans with them; a caller that handles each field as it is found (laying
// out a row as it is split) walks them with ForEachPlainField, compiled for
// the instruction set in use (TPlainFieldKernel).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "Base64Kernels.h"
#include "ByteTables.h"
#include "Cpu.h"

#if QUORVIX_X86
#include <immintrin.h>
#endif

namespace quorvix::detail {

// The bytes of comma text by what they do, the one definition every path of
// the splitter derives from. A blank separates fields like the comma but
// never makes an empty one; Base64 symbols are counted to know each cell's
// decoded length.
constexpr unsigned char kCommaByte = ',';
constexpr unsigned char kQuoteByte = '"';
constexpr bool IsBlank(unsigned char c) {
  return c >= 1 && c <= 32;
}

// One bit each, so that a loop tests several classes with one AND and
// counts symbols by adding the masked class.
enum TByteClass : std::uint8_t { kOrdinary = 0, kSymbol = 1, kComma = 2, kBlank = 4, kQuote = 8 };
constexpr unsigned kEndsPlainField = kComma | kBlank;

constexpr TByteClass ClassOf(unsigned char c) {
  if (c == kCommaByte) return kComma;
  if (c == kQuoteByte) return kQuote;
  if (IsBlank(c)) return kBlank;
  return IsMimeSymbol(c) ? kSymbol : kOrdinary;
}

constexpr detail::TByteTable MakeFieldClasses() {
  detail::TByteTable t{};
  for (unsigned c = 0; c < 256; ++c) t[c] = ClassOf(static_cast<unsigned char>(c));
  return t;
}
constexpr detail::TByteTable kFieldClass = MakeFieldClasses();

inline TByteClass ClassAt(const unsigned char* s, std::size_t p) {
  return static_cast<TByteClass>(kFieldClass[s[p]]);
}

// A line without blanks, control bytes or quotes (the usual data row) splits
// at every comma and nowhere else. Its kernels classify a block of bytes at a
// time into bit masks, bit i for byte i of the block; the splitter takes 64
// bytes at a step, a kernel's blocks side by side.
struct TBlockMasks {
  std::uint64_t Special;  // blanks and quotes: the line needs the full rules
  std::uint64_t Comma;
  std::uint64_t Symbol;
};

// The scalar kernel, also the one for a line shorter than a step: Count
// bytes (at most 64) by the table.
inline TBlockMasks ClassifyScalar(const unsigned char* s, std::size_t Count) {
  TBlockMasks m{0, 0, 0};
  for (std::size_t i = 0; i < Count; ++i) {
    const TByteClass k = ClassAt(s, i);
    m.Special |= std::uint64_t{k == kBlank || k == kQuote} << i;
    m.Comma |= std::uint64_t{k == kComma} << i;
    m.Symbol |= std::uint64_t{k == kSymbol} << i;
  }
  return m;
}

// Set bits of a mask; few are set, and the scalar and SSE2 builds do not
// assume a population-count instruction.
inline std::size_t BitCount(std::uint64_t Mask) {
  std::size_t n = 0;
  for (; Mask; Mask &= Mask - 1) ++n;
  return n;
}

#if QUORVIX_X86

// SSE2 has no byte shuffle: it tests each class as runs of byte values,
// (x - First) <= (Last - First) unsigned, with the runs read off the table.
template <TByteClass Class>
inline constexpr auto kRuns = detail::MakeRuns<detail::RunCount(kFieldClass, Class)>(kFieldClass,
                                                                                     Class);

template <TByteClass Class>
QUORVIX_TARGET_SSE2 inline __m128i InClassSse2(__m128i x) {
  __m128i in = _mm_setzero_si128();
  for (const detail::TByteRun run : kRuns<Class>) {
    const __m128i d = _mm_sub_epi8(x, _mm_set1_epi8(static_cast<char>(run.First)));
    const __m128i span = _mm_set1_epi8(static_cast<char>(run.Last - run.First));
    in = _mm_or_si128(in, _mm_cmpeq_epi8(_mm_min_epu8(d, span), d));
  }
  return in;
}

QUORVIX_TARGET_SSE2 inline std::uint32_t Bits(__m128i x) {
  return static_cast<std::uint32_t>(_mm_movemask_epi8(x));
}

// A line shorter than a block is read as the whole block from its start when
// that block lies within one page (BlockWithinPage); the bytes past the
// line's end are masked off.
struct TSse2Kernel {
  static constexpr std::size_t kWidth = 16;
  using TBlock = __m128i;
  QUORVIX_TARGET_SSE2 static TBlock Load(const unsigned char* s) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
  }
  QUORVIX_TARGET_SSE2 QUORVIX_PAST_THE_END static TBlock LoadPastTheEnd(const unsigned char* s) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
  }
  QUORVIX_TARGET_SSE2 static TBlockMasks ClassifyBlock(TBlock x) {
    return TBlockMasks{Bits(_mm_or_si128(InClassSse2<kBlank>(x), InClassSse2<kQuote>(x))),
                       Bits(InClassSse2<kComma>(x)), Bits(InClassSse2<kSymbol>(x))};
  }
  QUORVIX_TARGET_SSE2 static TBlockMasks Classify(const unsigned char* s) {
    return ClassifyBlock(Load(s));
  }
  QUORVIX_TARGET_SSE2 static TBlockMasks ClassifyPastTheEnd(const unsigned char* s) {
    return ClassifyBlock(LoadPastTheEnd(s));
  }
  // The bytes of the block equal to C.
  QUORVIX_TARGET_SSE2 static std::uint32_t Equal(const unsigned char* s, unsigned char C) {
    return Bits(_mm_cmpeq_epi8(Load(s), _mm_set1_epi8(static_cast<char>(C))));
  }
  QUORVIX_TARGET_SSE2 static std::uint32_t EqualPastTheEnd(const unsigned char* s,
                                                           unsigned char C) {
    return Bits(_mm_cmpeq_epi8(LoadPastTheEnd(s), _mm_set1_epi8(static_cast<char>(C))));
  }
  static std::size_t Count(std::uint64_t Mask) { return BitCount(Mask); }
};

// AVX2 looks the classes up by nibbles (see ByteTables.h): 1 for a blank or
// a quote, 2 for the comma, 3 for a symbol.
constexpr detail::TByteTable MakeVectorClasses() {
  detail::TByteTable t{};
  for (unsigned c = 0; c < 256; ++c) {
    const auto k = kFieldClass[c];
    t[c] = k == kBlank || k == kQuote ? 1 : k == kComma ? 2 : k == kSymbol ? 3 : 0;
  }
  return t;
}
constexpr detail::TByteTable kVectorClassTable = MakeVectorClasses();
constexpr detail::TNibbleClasses<3> kVectorClasses =
    detail::MakeNibbleClasses<3>(kVectorClassTable);
constexpr bool NibblesAgreeWithTheTable() {
  for (unsigned c = 0; c < 256; ++c) {
    if (kVectorClasses.ClassOf(static_cast<unsigned char>(c)) != kVectorClassTable[c]) return false;
  }
  return true;
}
static_assert(NibblesAgreeWithTheTable());

// A byte is in the class when its bits and Mask share one: adding 0x7F with
// saturation sets the top bit of exactly those bytes, which movemask takes.
QUORVIX_TARGET_AVX2 inline std::uint32_t InClassAvx2(__m256i Bits, std::uint8_t Mask) {
  const __m256i shared = _mm256_and_si256(Bits, _mm256_set1_epi8(static_cast<char>(Mask)));
  return static_cast<std::uint32_t>(
      _mm256_movemask_epi8(_mm256_adds_epu8(shared, _mm256_set1_epi8(0x7F))));
}

struct TAvx2Kernel {
  static constexpr std::size_t kWidth = 32;
  static constexpr TTwice kLow32 = Twice(kVectorClasses.Low);
  static constexpr TTwice kHigh32 = Twice(kVectorClasses.High);
  // The low and the high nibble of each byte pick its class bits from the
  // two sixteen-entry tables (pshufb in each half); their AND holds the bits
  // of its class.
  using TBlock = __m256i;
  QUORVIX_TARGET_AVX2 static TBlock Load(const unsigned char* s) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s));
  }
  QUORVIX_TARGET_AVX2 QUORVIX_PAST_THE_END static TBlock LoadPastTheEnd(const unsigned char* s) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s));
  }
  QUORVIX_TARGET_AVX2 static TBlockMasks Classify(const unsigned char* s) {
    return ClassifyBlock(Load(s));
  }
  QUORVIX_TARGET_AVX2 static TBlockMasks ClassifyPastTheEnd(const unsigned char* s) {
    return ClassifyBlock(LoadPastTheEnd(s));
  }
  QUORVIX_TARGET_AVX2 static TBlockMasks ClassifyBlock(TBlock x) {
    const __m256i nibble = _mm256_set1_epi8(0x0F);
    const __m256i low = _mm256_load_si256(reinterpret_cast<const __m256i*>(kLow32.Bytes.data()));
    const __m256i high = _mm256_load_si256(reinterpret_cast<const __m256i*>(kHigh32.Bytes.data()));
    const __m256i bits = _mm256_and_si256(
        _mm256_shuffle_epi8(low, _mm256_and_si256(x, nibble)),
        _mm256_shuffle_epi8(high, _mm256_and_si256(_mm256_srli_epi16(x, 4), nibble)));
    return TBlockMasks{InClassAvx2(bits, kVectorClasses.Mask[0]),
                       InClassAvx2(bits, kVectorClasses.Mask[1]),
                       InClassAvx2(bits, kVectorClasses.Mask[2])};
  }
  QUORVIX_TARGET_AVX2 static std::uint32_t Equal(const unsigned char* s, unsigned char C) {
    return static_cast<std::uint32_t>(
        _mm256_movemask_epi8(_mm256_cmpeq_epi8(Load(s), _mm256_set1_epi8(static_cast<char>(C)))));
  }
  QUORVIX_TARGET_AVX2 static std::uint32_t EqualPastTheEnd(const unsigned char* s,
                                                           unsigned char C) {
    return static_cast<std::uint32_t>(_mm256_movemask_epi8(
        _mm256_cmpeq_epi8(LoadPastTheEnd(s), _mm256_set1_epi8(static_cast<char>(C)))));
  }
  QUORVIX_TARGET_AVX2 static std::size_t Count(std::uint64_t Mask) {
    return static_cast<std::size_t>(__builtin_popcountll(Mask));
  }
};

#endif

// The Count bytes from S (up to 64), as the kernel's blocks classify them;
// the last block may reach past them.
template <typename TKernel, bool PastTheEnd>
inline TBlockMasks ClassifyStep(const unsigned char* s, std::size_t Count = 64) {
  TBlockMasks m{0, 0, 0};
  for (std::size_t i = 0; i < Count; i += TKernel::kWidth) {
    const TBlockMasks b =
        PastTheEnd ? TKernel::ClassifyPastTheEnd(s + i) : TKernel::Classify(s + i);
    m.Special |= b.Special << i;
    m.Comma |= b.Comma << i;
    m.Symbol |= b.Symbol << i;
  }
  return m;
}

// The fields of Line, a plain line, over one kernel's blocks, 64 bytes at a
// step: Sink.Room(Count) before a step that may hand over up to Count
// fields, then Sink.Field(Begin, End, Symbols) for each of them in order.
// Returns false at the first step that holds a byte needing the full rules,
// with the fields of the steps before it handed over (the same fields as the
// full rules give, as those bytes are plain).
template <typename TKernel, typename TSink>
inline bool ForEachPlainField(std::string_view Line, TSink& Sink) {
  constexpr std::size_t kStep = 64;
  constexpr std::uint64_t kAll = ~std::uint64_t{0};
  const auto* const s = reinterpret_cast<const unsigned char*>(Line.data());
  const std::size_t n = Line.size();
  std::size_t begin = 0;
  std::size_t others = 0;  // bytes of the current field that are not symbols
  // The bytes of the step at Base whose bits are in Keep: a field ends at
  // each comma, its symbols its length less the others before the comma.
  const auto take = [&](const TBlockMasks& Block, std::uint64_t Keep, std::size_t Base) {
    if (Block.Special & Keep) return false;
    std::uint64_t commas = Block.Comma & Keep;
    std::uint64_t rest = ~(Block.Symbol | Block.Comma) & Keep;
    Sink.Room(kStep);
    while (commas) {
      const auto at = static_cast<unsigned>(__builtin_ctzll(commas));
      // The bits up to the comma: its own, which rest lacks, and those below.
      const std::uint64_t upTo = commas ^ (commas - 1);
      others += TKernel::Count(rest & upTo);
      Sink.Field(begin, Base + at, Base + at - begin - others);
      others = 0;
      begin = Base + at + 1;
      rest &= ~upTo;
      commas &= commas - 1;
    }
    others += TKernel::Count(rest);
    return true;
  };
  std::size_t p = 0;
  for (; p + kStep <= n; p += kStep) {
    if (!take(ClassifyStep<TKernel, false>(s + p), kAll, p)) return false;
  }
  // The last bytes: in a line of a step or more the last step again, keeping
  // only the unseen bytes; in a shorter one, its step when that lies within a
  // page, else the bytes by the table.
  if (p < n && n >= kStep) {
    if (!take(ClassifyStep<TKernel, false>(s + n - kStep), kAll << (p - (n - kStep)), n - kStep)) {
      return false;
    }
  } else if (p < n) {
    // The blocks that hold the line: the first one or more.
    const std::size_t blocks = (n + TKernel::kWidth - 1) / TKernel::kWidth * TKernel::kWidth;
    const TBlockMasks block =
        BlockWithinPage(s, blocks) ? ClassifyStep<TKernel, true>(s, n) : ClassifyScalar(s, n);
    if (!take(block, kAll >> (kStep - n), 0)) return false;
  }
  Sink.Room(1);
  Sink.Field(begin, n, n - begin - others);
  return true;
}

// The bytes equal to C of the Count from S (up to 64), by the kernel's
// blocks, as ClassifyStep classifies them.
template <typename TKernel, bool PastTheEnd>
inline std::uint64_t EqualStep(const unsigned char* s, unsigned char C, std::size_t Count = 64) {
  std::uint64_t m = 0;
  for (std::size_t i = 0; i < Count; i += TKernel::kWidth) {
    const std::uint32_t b =
        PastTheEnd ? TKernel::EqualPastTheEnd(s + i, C) : TKernel::Equal(s + i, C);
    m |= std::uint64_t{b} << i;
  }
  return m;
}

// The walk of ForEachPlainLine over its text, a step at a time: where the
// line and the field being walked start, and the sink the lines go to.
template <typename TKernel, typename TSink>
class TPlainLineWalk {
 public:
  TPlainLineWalk(std::string_view Text, TSink& Sink) : Text_(Text), Sink_(Sink) {}

  // Where the walk stands: the bytes of the lines taken.
  std::size_t Taken() const { return Line_; }
  // Whether a line the walk may take starts at At: not an empty one.
  bool Opens(std::size_t At) const {
    return At < Text_.size() && Text_[At] != '\n' && Text_[At] != '\r' && Sink_.More();
  }
  // The step at P of the bytes whose bits are in Keep, classified as M with
  // its LFs (Lf), the CRs of its CR LFs (Pairs) and the bytes that stop the
  // walk (Stops): false once the walk stops. A line ends at an LF, or at the
  // CR of a CR LF; a field ends at each comma and line end, as in
  // ForEachPlainField; those from the first byte that stops the walk on are
  // not walked. CrLf: the step has CR LFs (else Pairs is 0).
  template <bool CrLf>
  bool Step(std::size_t P, const TBlockMasks& M, std::uint64_t Lf, std::uint64_t Pairs,
            std::uint64_t Stops, std::uint64_t Keep) {
    std::uint64_t Ends = CrLf ? (Lf & ~(Pairs << 1)) | Pairs : Lf;
    std::uint64_t ends = (M.Comma | Ends) & Keep;
    if (Stops) ends &= (Stops & (0 - Stops)) - 1;
    std::uint64_t rest = ~(M.Symbol | M.Comma | Ends | Pairs << 1) & Keep;
    while (ends) {
      const auto at = static_cast<unsigned>(__builtin_ctzll(ends));
      const std::uint64_t upTo = ends ^ (ends - 1);
      Others_ += TKernel::Count(rest & upTo);
      const std::size_t length = P + at - Begin_;
      if (!Sink_.Field(std::string_view(Text_.data() + Begin_, length), length - Others_)) {
        return false;
      }
      Others_ = 0;
      Begin_ = P + at + 1;
      rest &= ~upTo;
      if (Ends & upTo) {
        Ends &= ~upTo;
        if constexpr (CrLf) Begin_ += Pairs >> at & 1u;  // past a CR LF's LF
        if (!Sink_.Line(P + at - Line_)) return false;
        Line_ = Begin_;
        if (!Opens(Line_)) return false;
      }
      ends &= ends - 1;
    }
    if (Stops) return false;
    Others_ += TKernel::Count(rest);
    return true;
  }

 private:
  std::string_view Text_;
  TSink& Sink_;
  std::size_t Line_ = 0;    // where the line being walked starts
  std::size_t Begin_ = 0;   // where its field being walked starts
  std::size_t Others_ = 0;  // bytes of that field in earlier steps that are not symbols
};

// The bytes of a step of Count that stop the walk: those that need the full
// rules (M.Special, the blanks and quotes), but for its LFs (Lf) and the CRs
// of its CR LFs, which are line ends (their bits go to Pairs), and with Nul
// each NUL. Bytes past Count are none of these. The CRs are looked for only
// where a byte would stop the walk, so a step of LF lines pays nothing for
// them.
template <typename TKernel, bool Nul, bool PastTheEnd>
inline std::uint64_t StopsOfStep(const unsigned char* s, std::size_t Count, std::uint64_t Keep,
                                 const TBlockMasks& M, std::uint64_t Lf, std::uint64_t& Pairs) {
  std::uint64_t stops = M.Special & ~Lf & Keep;
  Pairs = 0;
  if (stops) {
    Pairs = EqualStep<TKernel, PastTheEnd>(s, '\r', Count) & Lf >> 1;
    stops &= ~Pairs;
  }
  if constexpr (Nul) stops |= EqualStep<TKernel, PastTheEnd>(s, '\0', Count) & Keep;
  return stops;
}

// The lines at the start of Text that end with an LF or a CR LF and are
// plain, 64 bytes at a step, each handed over as ForEachPlainField hands a
// line over: Sink.Field(Cell, Symbols) for each of its fields, then
// Sink.Line(Length), the length before its line end; either returns false
// to stop before the line, and Sink.More() false stops before the next one.
// Stops also before an empty line, a line with a byte that needs the full
// rules (a blank other than its line end, a quote) or, with Nul, a NUL, a
// line whose CR LF a step's end parts, and before the last line when it has
// no line end. The last step, under 64 bytes, is
// read as whole blocks when Reach lets them be read (BlockReadable), else
// the walk stops before it. The fields of a line it stops before may have
// been handed over. Returns where it stopped: the bytes of the lines taken,
// their LFs included.
template <typename TKernel, bool Nul, TReach Reach, typename TSink>
inline std::size_t ForEachPlainLine(std::string_view Text, TSink& Sink) {
  constexpr std::size_t kStep = 64;
  constexpr std::uint64_t kAll = ~std::uint64_t{0};
  const auto* const s = reinterpret_cast<const unsigned char*>(Text.data());
  const std::size_t n = Text.size();
  TPlainLineWalk<TKernel, TSink> walk(Text, Sink);
  if (!walk.Opens(0)) return 0;
  std::size_t p = 0;
  for (; p + kStep <= n; p += kStep) {
    const TBlockMasks m = ClassifyStep<TKernel, false>(s + p);
    const std::uint64_t lf = EqualStep<TKernel, false>(s + p, '\n');
    std::uint64_t pairs;
    const std::uint64_t stops = StopsOfStep<TKernel, Nul, false>(s + p, kStep, kAll, m, lf, pairs);
    const bool more = pairs ? walk.template Step<true>(p, m, lf, pairs, stops, kAll)
                            : walk.template Step<false>(p, m, lf, 0, stops, kAll);
    if (!more) return walk.Taken();
  }
  const std::size_t count = n - p;
  const std::size_t blocks = (count + TKernel::kWidth - 1) / TKernel::kWidth * TKernel::kWidth;
  if (count > 0 && BlockReadable<Reach>(s + p, blocks)) {
    const std::uint64_t keep = kAll >> (kStep - count);
    const TBlockMasks m = ClassifyStep<TKernel, true>(s + p, count);
    const std::uint64_t lf = EqualStep<TKernel, true>(s + p, '\n', count) & keep;
    std::uint64_t pairs;
    const std::uint64_t stops = StopsOfStep<TKernel, Nul, true>(s + p, count, keep, m, lf, pairs);
    walk.template Step<true>(p, m, lf, pairs, stops, keep);
  }
  return walk.Taken();
}

// ForEachPlainLine compiled for a kernel's instruction set in a function
// of its own, which a loop that has many other things to do calls for a
// run of lines: its few values stay in registers.
template <typename TKernel>
struct TPlainLines;

// When a loop over lines tries the walk again, so that lines that are
// seldom plain (blanks after every comma, say) do not pay for a try at each:
// after a try that took no line the next waits 1 line, then 2, 4, up to 64;
// a try that takes lines lets the next come at once.
class TWalkPacing {
 public:
  bool Due(std::uint64_t Line) const { return Line >= Next_; }
  void Tried(std::uint64_t Line, bool Took) {
    if (Took) {
      Next_ = 0;
      Pause_ = 1;
      return;
    }
    Next_ = Line + Pause_;
    Pause_ = Pause_ < 64 ? Pause_ * 2 : Pause_;
  }

 private:
  std::uint64_t Next_ = 0;
  std::uint64_t Pause_ = 1;
};

// The plain-line kernel that goes with a cell decoder of WithMimeCells, or
// void where the byte-by-byte rules are quicker (no vector instructions).
template <typename TCells>
struct TPlainFieldKernelOf {
  using Type = void;
};
#if QUORVIX_X86
template <>
struct TPlainFieldKernelOf<TMimeSsse3Cells> {
  using Type = TSse2Kernel;
};
template <>
struct TPlainFieldKernelOf<TMimeAvx2Cells> {
  using Type = TAvx2Kernel;
};
#endif
template <typename TCells>
using TPlainFieldKernel = typename TPlainFieldKernelOf<TCells>::Type;

#if QUORVIX_X86
// The SSE2 kernel goes with the SSSE3 decoder, whose kernels the sinks call.
template <>
struct TPlainLines<TSse2Kernel> {
  template <bool Nul, TReach Reach, typename TSink>
  QUORVIX_TARGET_SSSE3 QUORVIX_FLATTEN __attribute__((noinline)) static std::size_t Walk(
      std::string_view Text, TSink& Sink) {
    TSink sink = Sink;  // in registers, not behind the reference
    const std::size_t taken = ForEachPlainLine<TSse2Kernel, Nul, Reach>(Text, sink);
    Sink = sink;
    return taken;
  }
};
template <>
struct TPlainLines<TAvx2Kernel> {
  template <bool Nul, TReach Reach, typename TSink>
  QUORVIX_TARGET_AVX2 QUORVIX_FLATTEN __attribute__((noinline)) static std::size_t Walk(
      std::string_view Text, TSink& Sink) {
    TSink sink = Sink;  // in registers, not behind the reference
    const std::size_t taken = ForEachPlainLine<TAvx2Kernel, Nul, Reach>(Text, sink);
    Sink = sink;
    return taken;
  }
};
#endif

}  // namespace quorvix::detail
