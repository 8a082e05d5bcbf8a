#include "LineReader.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <new>

#include "ByteTables.h"
#include "Cpu.h"
#include "PageMemory.h"
#include "SysUtils.h"

#if QUORVIX_X86
#include <immintrin.h>
#endif

namespace quorvix {

namespace {

constexpr std::uint64_t kMul1 = 0x9E3779B97F4A7C15ull;
constexpr std::uint64_t kMul2 = 0xC2B2AE3D27D4EB4Full;

inline std::uint64_t Load8(const char* P) noexcept {
  std::uint64_t w;
  std::memcpy(&w, P, 8);
  return w;
}

// Where a scan for a line end stopped: at the end, or at Limit without one;
// the bytes before Summed were added to the line's sums.
struct TScan {
  const char* End;
  const char* Summed;
};

constexpr bool IsLineEnd(char C, bool Nul) noexcept {
  return C == '\r' || C == '\n' || (Nul && C == '\0');
}

// The first CR or LF in [P, Limit), or with Nul also the first NUL; Limit
// when there is none. P is where the line's next 64-bit word starts.
TScan FindLineEndScalar(const char* P, const char* Limit, bool Nul, std::uint64_t&,
                        std::uint64_t&) noexcept {
  const char* const summed = P;
  while (P < Limit && !IsLineEnd(*P, Nul)) ++P;
  return TScan{P, summed};
}

#if QUORVIX_X86
// The vector forms, a block of Width bytes at a step: a block with no line end
// byte is all line, so its words go into the line's sums (a += w; b += a, as
// LineChecksum does) while the block is in a register; the block that holds
// the end is left to the caller's last words. Each kernel gives the bits of
// a block's line end bytes (CR, LF, and with Nul NUL), bit i for byte i.
struct TSse2LineEnds {
  static constexpr std::ptrdiff_t kWidth = 16;
  QUORVIX_TARGET_SSE2 static unsigned Mask(const char* P, bool Nul) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(P));
    // Without Nul the third test repeats the first.
    const __m128i third = _mm_set1_epi8(Nul ? '\0' : '\r');
    return static_cast<unsigned>(
        _mm_movemask_epi8(_mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8('\r')),
                                                    _mm_cmpeq_epi8(x, _mm_set1_epi8('\n'))),
                                       _mm_cmpeq_epi8(x, third))));
  }
};

// The line end bytes by their low nibble, for a byte shuffle: entry N is the
// line end byte whose low nibble is N, or 0xFF where there is none. Looked
// up by a byte, the entry equals the byte exactly when it is a line end: a
// byte from 0x80 on looks up zero, and no line end byte shares its nibble
// with another or lies above 0x7F (checked below).
constexpr detail::TTwice MakeLineEndTable(bool Nul) {
  std::array<std::uint8_t, 16> t{};
  for (auto& e : t) e = 0xFF;
  for (unsigned c = 0; c < 256; ++c) {
    if (!IsLineEnd(static_cast<char>(c), Nul)) continue;
    if (c >= 0x80 || t[c & 15u] != 0xFF) throw "line end bytes the table cannot tell apart";
    t[c & 15u] = static_cast<std::uint8_t>(c);
  }
  return detail::Twice(t);
}
inline constexpr detail::TTwice kLineEnds = MakeLineEndTable(false);
inline constexpr detail::TTwice kLineEndsOrNul = MakeLineEndTable(true);

struct TAvx2LineEnds {
  static constexpr std::ptrdiff_t kWidth = 32;
  QUORVIX_TARGET_AVX2 static unsigned Mask(const char* P, bool Nul) {
    const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(P));
    const detail::TTwice& ends = Nul ? kLineEndsOrNul : kLineEnds;
    const __m256i table = _mm256_load_si256(reinterpret_cast<const __m256i*>(ends.Bytes.data()));
    return static_cast<unsigned>(
        _mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_shuffle_epi8(table, x), x)));
  }
};

// Where a run of whole blocks stopped: at Block, which holds a line end at
// EndIn, or, when EndIn is negative, which is the first byte not scanned.
struct TBlockScan {
  const char* Block;
  int EndIn;
};

// Whole blocks from P while none holds a line end.
template <typename TKernel>
inline TBlockScan ScanBlocks(const char* P, const char* Limit, bool Nul, std::uint64_t& A,
                             std::uint64_t& B) noexcept {
  std::uint64_t a = A, b = B;
  int endIn = -1;
  for (; Limit - P >= TKernel::kWidth; P += TKernel::kWidth) {
    if (const unsigned mask = TKernel::Mask(P, Nul)) {
      endIn = __builtin_ctz(mask);
      break;
    }
    for (std::ptrdiff_t i = 0; i < TKernel::kWidth; i += 8) {
      a += Load8(P + i);
      b += a;
    }
  }
  A = a;
  B = b;
  return TBlockScan{P, endIn};
}

QUORVIX_TARGET_SSE2 QUORVIX_FLATTEN TScan FindLineEndSse2(const char* P, const char* Limit,
                                                          bool Nul, std::uint64_t& A,
                                                          std::uint64_t& B) noexcept {
  const TBlockScan blocks = ScanBlocks<TSse2LineEnds>(P, Limit, Nul, A, B);
  if (blocks.EndIn >= 0) return TScan{blocks.Block + blocks.EndIn, blocks.Block};
  return TScan{FindLineEndScalar(blocks.Block, Limit, Nul, A, B).End, blocks.Block};
}

// Blocks of 32, then the rest (under 32 bytes) as above.
QUORVIX_TARGET_AVX2 QUORVIX_FLATTEN TScan FindLineEndAvx2(const char* P, const char* Limit,
                                                          bool Nul, std::uint64_t& A,
                                                          std::uint64_t& B) noexcept {
  const TBlockScan blocks = ScanBlocks<TAvx2LineEnds>(P, Limit, Nul, A, B);
  if (blocks.EndIn >= 0) return TScan{blocks.Block + blocks.EndIn, blocks.Block};
  return FindLineEndSse2(blocks.Block, Limit, Nul, A, B);
}
#endif

TScan FindLineEnd(const char* P, const char* Limit, bool Nul, std::uint64_t& A,
                  std::uint64_t& B) noexcept {
#if QUORVIX_X86
  if (Simd() >= TSimd::Avx2) return FindLineEndAvx2(P, Limit, Nul, A, B);
  if (Simd() >= TSimd::Sse2) return FindLineEndSse2(P, Limit, Nul, A, B);
#endif
  return FindLineEndScalar(P, Limit, Nul, A, B);
}

// Marks, for NextMarked: byte C, after byte Prev, is a mark when a line starts
// there (after an LF, or after a CR that no LF follows) with First or, with
// Empty, a line end byte (an empty line), and with Nul also when it is a NUL,
// which ends the text wherever it stands.
inline bool IsMark(char Prev, char C, char First, bool Empty, bool Nul) noexcept {
  const bool start = Prev == '\n' || (Prev == '\r' && C != '\n');
  return (Nul && C == '\0') || (start && (C == First || (Empty && (C == '\r' || C == '\n'))));
}

// The first mark in [P, Limit), or Limit; P[-1] is the byte before P.
const char* FindMarkScalar(const char* P, const char* Limit, char First, bool Empty,
                           bool Nul) noexcept {
  for (; P < Limit; ++P) {
    if (IsMark(P[-1], *P, First, Empty, Nul)) return P;
  }
  return Limit;
}

#if QUORVIX_X86
// IsMark for a block of bytes at once, from the block and the same block
// loaded one byte earlier (the bytes before each); bit i for byte i.
struct TSse2Marks {
  static constexpr std::ptrdiff_t kWidth = 16;
  QUORVIX_TARGET_SSE2 static unsigned Mask(const char* P, char First, bool Empty, bool Nul) {
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(P));
    const __m128i prev = _mm_loadu_si128(reinterpret_cast<const __m128i*>(P - 1));
    const __m128i lf = _mm_set1_epi8('\n');
    const __m128i cr = _mm_set1_epi8('\r');
    const __m128i cLf = _mm_cmpeq_epi8(c, lf);
    const __m128i start =
        _mm_or_si128(_mm_cmpeq_epi8(prev, lf), _mm_andnot_si128(cLf, _mm_cmpeq_epi8(prev, cr)));
    const __m128i ends = Empty ? _mm_or_si128(cLf, _mm_cmpeq_epi8(c, cr)) : _mm_setzero_si128();
    const __m128i marked = _mm_or_si128(ends, _mm_cmpeq_epi8(c, _mm_set1_epi8(First)));
    const __m128i nul = Nul ? _mm_cmpeq_epi8(c, _mm_setzero_si128()) : _mm_setzero_si128();
    return static_cast<unsigned>(
        _mm_movemask_epi8(_mm_or_si128(_mm_and_si128(start, marked), nul)));
  }
};

struct TAvx2Marks {
  static constexpr std::ptrdiff_t kWidth = 32;
  QUORVIX_TARGET_AVX2 static unsigned Mask(const char* P, char First, bool Empty, bool Nul) {
    const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(P));
    const __m256i prev = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(P - 1));
    const __m256i lf = _mm256_set1_epi8('\n');
    const __m256i cr = _mm256_set1_epi8('\r');
    const __m256i cLf = _mm256_cmpeq_epi8(c, lf);
    const __m256i start = _mm256_or_si256(_mm256_cmpeq_epi8(prev, lf),
                                          _mm256_andnot_si256(cLf, _mm256_cmpeq_epi8(prev, cr)));
    const __m256i ends =
        Empty ? _mm256_or_si256(cLf, _mm256_cmpeq_epi8(c, cr)) : _mm256_setzero_si256();
    const __m256i marked = _mm256_or_si256(ends, _mm256_cmpeq_epi8(c, _mm256_set1_epi8(First)));
    const __m256i nul = Nul ? _mm256_cmpeq_epi8(c, _mm256_setzero_si256()) : _mm256_setzero_si256();
    return static_cast<unsigned>(
        _mm256_movemask_epi8(_mm256_or_si256(_mm256_and_si256(start, marked), nul)));
  }
};

template <typename TKernel>
inline const char* FindMarkBlocks(const char* P, const char* Limit, char First, bool Empty,
                                  bool Nul) noexcept {
  for (; Limit - P >= TKernel::kWidth; P += TKernel::kWidth) {
    if (const unsigned mask = TKernel::Mask(P, First, Empty, Nul)) {
      return P + __builtin_ctz(mask);
    }
  }
  return FindMarkScalar(P, Limit, First, Empty, Nul);
}

QUORVIX_TARGET_SSE2 QUORVIX_FLATTEN const char* FindMarkSse2(const char* P, const char* Limit,
                                                             char First, bool Empty,
                                                             bool Nul) noexcept {
  return FindMarkBlocks<TSse2Marks>(P, Limit, First, Empty, Nul);
}

QUORVIX_TARGET_AVX2 QUORVIX_FLATTEN const char* FindMarkAvx2(const char* P, const char* Limit,
                                                             char First, bool Empty,
                                                             bool Nul) noexcept {
  return FindMarkBlocks<TAvx2Marks>(P, Limit, First, Empty, Nul);
}
#endif

const char* FindMark(const char* P, const char* Limit, char First, bool Empty, bool Nul) noexcept {
#if QUORVIX_X86
  if (Simd() >= TSimd::Avx2) return FindMarkAvx2(P, Limit, First, Empty, Nul);
  if (Simd() >= TSimd::Sse2) return FindMarkSse2(P, Limit, First, Empty, Nul);
#endif
  return FindMarkScalar(P, Limit, First, Empty, Nul);
}

// Adds the words of Line from its byte Summed on (a multiple of 8) into the
// sums: whole words, then the last bytes, which for a line of eight or more
// are its last eight, seen again. The last one to four words go without a
// branch on their count, which varies from line to line: each is loaded from
// its place or, past the line, from the last eight bytes, and added only
// when it starts within the line.
inline void SumLineRest(std::string_view Line, std::size_t Summed, std::uint64_t& A,
                        std::uint64_t& B) noexcept {
  const char* const data = Line.data();
  const std::size_t size = Line.size();
  std::uint64_t a = A, b = B;
  if (size >= 8) {
    std::size_t at = Summed;
    for (; size - at > 32; at += 8) {
      a += Load8(data + at);
      b += a;
    }
    const std::size_t last = size - 8;
    for (std::size_t i = 0; i < 32; i += 8) {
      const std::uint64_t keep = std::uint64_t{0} - std::uint64_t{at + i < size};
      a += Load8(data + std::min(at + i, last)) & keep;
      b += a & keep;
    }
  } else if (size > 0) {
    std::uint64_t w = 0;
    for (std::size_t i = 0; i < size; ++i) {
      w |= std::uint64_t{static_cast<unsigned char>(data[i])} << (i * 8);
    }
    a += w;
    b += a;
  }
  A = a;
  B = b;
}

inline std::uint64_t Mix(std::uint64_t H) noexcept {
  H ^= H >> 33;
  H *= 0xFF51AFD7ED558CCDull;
  H ^= H >> 33;
  H *= 0xC4CEB9FE1A85EC53ull;
  return H ^ (H >> 33);
}

// Two running sums of the line's 64-bit words, the second weighting each word
// by its place (Fletcher's scheme), mixed at the end with the line's length,
// line end and number. No multiplication stands in the loop over the words.
std::uint64_t MixLineSums(std::uint64_t A, std::uint64_t B, std::size_t Size, std::size_t LineEnd,
                          std::uint64_t Number) noexcept {
  return Mix((A * kMul1) ^ B ^ (Size + Number * kMul2) ^
             (static_cast<std::uint64_t>(LineEnd) << 62));
}

}  // namespace

std::uint64_t LineChecksum(std::string_view Line, std::size_t LineEnd,
                           std::uint64_t Number) noexcept {
  std::uint64_t a = 0, b = 0;
  SumLineRest(Line, 0, a, b);
  return MixLineSums(a, b, Line.size(), LineEnd, Number);
}

std::uint64_t TLineReader::LineChecksum(std::uint64_t Number) const noexcept {
  return MixLineSums(SumA_, SumB_, LineSize_, LineEnd_, Number);
}

namespace {

// A source smaller than the buffer gets a buffer of its own size: memory is
// dear the first time it is touched, and a small file should not pay for a
// large buffer.
std::size_t BufferSizeFor(const TByteSource& Source, std::size_t BufferSize) {
  const std::uint64_t whole = Source.Size() + 1;
  return std::max<std::size_t>(whole < BufferSize ? static_cast<std::size_t>(whole) : BufferSize,
                               1);
}

}  // namespace

TLineReader::TLineReader(TByteSource& Source, std::size_t BufferSize)
    : Source_(Source), ReadSize_(BufferSizeFor(Source, BufferSize)) {
  const TMallocBuffer buffer = MallocBuffer(ReadSize_);
  Buffer_.reset(buffer.Data);
  Capacity_ = buffer.Size;
}

void TLineReader::Start(std::uint64_t Offset, std::uint64_t End, bool StopAtNul, bool ReadPastEnd) {
  End_ = End;
  StopAtNul_ = StopAtNul;
  ReadPastEnd_ = ReadPastEnd;
  Done_ = Offset >= End;
  LineOffset_ = Offset;
  LineEnd_ = 0;
  // Bytes read already for an earlier range serve this one too: a small
  // section is read from the source once for all its walks, and neighbouring
  // small sections share one read.
  if (Offset >= BufferOffset_ && Offset - BufferOffset_ <= Filled_) {
    Pos_ = static_cast<std::size_t>(Offset - BufferOffset_);
  } else {
    BufferOffset_ = Offset;
    Pos_ = 0;
    Filled_ = 0;
  }
}

void TLineReader::Changed() const {
  RaiseInputChanged(Source_.Name());
}

void TLineReader::Fill(std::size_t Keep) {
  if (Keep > 0) {
    std::memmove(Buffer_.get(), Buffer_.get() + Keep, Filled_ - Keep);
    BufferOffset_ += Keep;
    Filled_ -= Keep;
    Pos_ -= Keep;
  }
  const std::uint64_t at = BufferOffset_ + Filled_;
  if (Filled_ == Capacity_) {
    // A line longer than the buffer: double it, keeping the line. Only the
    // pages that reads touch take memory.
    if (Capacity_ == 0 || Capacity_ > SIZE_MAX / 2) throw std::bad_alloc();
    const std::size_t capacity = Capacity_ * 2;
    char* grown = static_cast<char*>(std::realloc(Buffer_.get(), capacity));
    if (!grown) throw std::bad_alloc();
    static_cast<void>(Buffer_.release());  // realloc has taken the old block
    Buffer_.reset(grown);
    Capacity_ = capacity;
  }
  // The buffer is filled beyond End, up to the source's size, for the ranges
  // read after this one, unless the range says otherwise; one read at a
  // time, so that a buffer grown for a long line is filled only as far as a
  // line needs.
  const std::uint64_t size = ReadPastEnd_ ? std::max(Source_.Size(), End_) : End_;
  const std::size_t want = static_cast<std::size_t>(
      std::min<std::uint64_t>(std::min(Capacity_ - Filled_, ReadSize_), size - at));
  const std::size_t got = Source_.ReadAt(at, Buffer_.get() + Filled_, want);
  if (got < std::min<std::uint64_t>(want, End_ - at)) Changed();  // the source became shorter
  Filled_ += got;
}

// Inline, with the usual end first: every line of a pass asks.
inline TLineReader::TLineEnd TLineReader::EndAt(std::size_t At, std::size_t Limit, bool More) {
  using TKind = TLineEnd::TKind;
  const char* const base = Buffer_.get();
  if (At < Limit && base[At] == '\n') return {TKind::Line, 1};
  if (At == Limit) {
    // No line end yet: read on, or the text ends with this line.
    if (More) return {TKind::ReadOn};
    Done_ = true;
    return {Pos_ == At ? TKind::NoLine : TKind::Line, 0};
  }
  if (base[At] == '\0') {
    // The first NUL ends the text; a line end right before it started no line.
    Done_ = true;
    return {At == Pos_ ? TKind::NoLine : TKind::Line, 0};
  }
  // The scan stops only there, at an LF or at a CR. For a CR, whether an
  // LF follows may be in the next block.
  if (At + 1 == Limit) return {More ? TKind::ReadOn : TKind::Line, 1};
  return {TKind::Line, base[At + 1] == '\n' ? std::size_t{2} : std::size_t{1}};
}

bool TLineReader::Next(std::string_view& Line) {
  if (Done_) return false;
  // The scan goes on from Summed bytes into the line, the bytes already added
  // to its sums (whole blocks, so a multiple of 8).
  std::size_t summed = 0;
  std::uint64_t a = 0, b = 0;
  for (;;) {
    char* base = Buffer_.get();
    // The range's bytes in the buffer.
    const std::size_t limit =
        End_ - BufferOffset_ < Filled_ ? static_cast<std::size_t>(End_ - BufferOffset_) : Filled_;
    const TScan scan = FindLineEnd(base + Pos_ + summed, base + limit, StopAtNul_, a, b);
    summed = static_cast<std::size_t>(scan.Summed - base) - Pos_;
    std::size_t at = static_cast<std::size_t>(scan.End - base);
    if (at - Pos_ > LineLimit_) Changed();
    // Whether the range goes on past the bytes in the buffer. Bytes are moved
    // and read only then, so that a range that ends in the buffer leaves it
    // whole for the next one.
    const TLineEnd end = EndAt(at, limit, BufferOffset_ + Filled_ < End_);
    if (end.Kind == TLineEnd::TKind::ReadOn) {
      Fill(Pos_);
      continue;
    }
    if (end.Kind == TLineEnd::TKind::NoLine) return false;
    const std::size_t lineEnd = end.Length;
    LineOffset_ = BufferOffset_ + Pos_;
    LineEnd_ = lineEnd;
    Line = std::string_view(base + Pos_, at - Pos_);
    SumLineRest(Line, summed, a, b);
    SumA_ = a;
    SumB_ = b;
    LineSize_ = Line.size();
    Pos_ = at + lineEnd;
    return true;
  }
}

bool TLineReader::NextMarked(std::string_view& Line, char First, bool Empty) {
  // Pos_ is where a line starts until the scan passes it by.
  bool atStart = true;
  for (;;) {
    if (Done_) return false;
    const char* const base = Buffer_.get();
    const std::size_t limit =
        End_ - BufferOffset_ < Filled_ ? static_cast<std::size_t>(End_ - BufferOffset_) : Filled_;
    const bool more = BufferOffset_ + Filled_ < End_;
    if (atStart) {
      if (Pos_ == limit && more) {
        Fill(Pos_);
        continue;
      }
      // The line there, when it is one to give, or the end of the text.
      if (Pos_ == limit || IsMark('\n', base[Pos_], First, Empty, StopAtNul_)) return Next(Line);
      atStart = false;
    }
    const char* const mark = FindMark(base + Pos_ + 1, base + limit, First, Empty, StopAtNul_);
    if (mark != base + limit) {
      // A NUL ends the text, in a line passed by or as a line's first byte.
      if (StopAtNul_ && *mark == '\0') {
        Done_ = true;
        return false;
      }
      Pos_ = static_cast<std::size_t>(mark - base);
      return Next(Line);
    }
    if (!more) {
      Done_ = true;
      return false;
    }
    // The last byte stays, as the one before the next bytes.
    Pos_ = limit - 1;
    Fill(Pos_);
  }
}

}  // namespace quorvix
