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

inline std::uint32_t Load4(const char* P) noexcept {
  std::uint32_t w;
  std::memcpy(&w, P, 4);
  return w;
}

constexpr bool IsLineEnd(char C, bool Nul) noexcept {
  return C == '\r' || C == '\n' || (Nul && C == '\0');
}

// The first CR or LF in [P, Limit), or with Nul also the first NUL; Limit
// when there is none.
const char* FindLineEndScalar(const char* P, const char* Limit, bool Nul) noexcept {
  while (P < Limit && !IsLineEnd(*P, Nul)) ++P;
  return P;
}

#if QUORVIX_X86
// The vector forms, a block of Width bytes at a step. Each kernel gives the
// bits of a block's line end bytes (CR, LF, and with Nul NUL), bit i for
// byte i.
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

// Whole blocks from P while none holds a line end; the end, or the first
// byte not scanned.
template <typename TKernel>
inline const char* ScanBlocks(const char* P, const char* Limit, bool Nul) noexcept {
  for (; Limit - P >= TKernel::kWidth; P += TKernel::kWidth) {
    if (const unsigned mask = TKernel::Mask(P, Nul)) return P + __builtin_ctz(mask);
  }
  return P;
}

QUORVIX_TARGET_SSE2 QUORVIX_FLATTEN const char* FindLineEndSse2(const char* P, const char* Limit,
                                                                bool Nul) noexcept {
  // At a line end, or before the last bytes, fewer than a block, which the
  // next form scans (from a line end, it stops there at once).
  const char* const at = ScanBlocks<TSse2LineEnds>(P, Limit, Nul);
  return Limit - at >= TSse2LineEnds::kWidth ? at : FindLineEndScalar(at, Limit, Nul);
}

// Blocks of 32, then the rest (under 32 bytes) as above.
QUORVIX_TARGET_AVX2 QUORVIX_FLATTEN const char* FindLineEndAvx2(const char* P, const char* Limit,
                                                                bool Nul) noexcept {
  const char* const at = ScanBlocks<TAvx2LineEnds>(P, Limit, Nul);
  return Limit - at >= TAvx2LineEnds::kWidth ? at : FindLineEndSse2(at, Limit, Nul);
}
#endif

const char* FindLineEnd(const char* P, const char* Limit, bool Nul) noexcept {
#if QUORVIX_X86
  if (Simd() >= TSimd::Avx2) return FindLineEndAvx2(P, Limit, Nul);
  if (Simd() >= TSimd::Sse2) return FindLineEndSse2(P, Limit, Nul);
#endif
  return FindLineEndScalar(P, Limit, Nul);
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
// loaded one byte earlier (the bytes before each); bit i for byte i. A block
// with no line start (no byte after an LF or a CR) and, with Nul, no NUL
// holds no mark: most blocks of long lines are passed by on that test.
struct TSse2Marks {
  static constexpr std::ptrdiff_t kWidth = 16;
  QUORVIX_TARGET_SSE2 static unsigned Mask(const char* P, char First, bool Empty, bool Nul) {
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(P));
    const __m128i prev = _mm_loadu_si128(reinterpret_cast<const __m128i*>(P - 1));
    const __m128i lf = _mm_set1_epi8('\n');
    const __m128i cr = _mm_set1_epi8('\r');
    const __m128i prevLf = _mm_cmpeq_epi8(prev, lf);
    const __m128i prevCr = _mm_cmpeq_epi8(prev, cr);
    const __m128i nul = Nul ? _mm_cmpeq_epi8(c, _mm_setzero_si128()) : _mm_setzero_si128();
    if (_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(prevLf, prevCr), nul)) == 0) return 0;
    const __m128i cLf = _mm_cmpeq_epi8(c, lf);
    const __m128i start = _mm_or_si128(prevLf, _mm_andnot_si128(cLf, prevCr));
    const __m128i ends = Empty ? _mm_or_si128(cLf, _mm_cmpeq_epi8(c, cr)) : _mm_setzero_si128();
    const __m128i marked = _mm_or_si128(ends, _mm_cmpeq_epi8(c, _mm_set1_epi8(First)));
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
    const __m256i prevLf = _mm256_cmpeq_epi8(prev, lf);
    const __m256i prevCr = _mm256_cmpeq_epi8(prev, cr);
    const __m256i nul = Nul ? _mm256_cmpeq_epi8(c, _mm256_setzero_si256()) : _mm256_setzero_si256();
    const __m256i may = _mm256_or_si256(_mm256_or_si256(prevLf, prevCr), nul);
    if (_mm256_testz_si256(may, may)) return 0;
    const __m256i cLf = _mm256_cmpeq_epi8(c, lf);
    const __m256i start = _mm256_or_si256(prevLf, _mm256_andnot_si256(cLf, prevCr));
    const __m256i ends =
        Empty ? _mm256_or_si256(cLf, _mm256_cmpeq_epi8(c, cr)) : _mm256_setzero_si256();
    const __m256i marked = _mm256_or_si256(ends, _mm256_cmpeq_epi8(c, _mm256_set1_epi8(First)));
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

// One byte of the sums, at offset Offset: its place in its word, and that
// word's number.
inline void AddByte(TByteSums& S, unsigned char C, std::uint64_t Offset) noexcept {
  const std::uint64_t w = std::uint64_t{C} << (Offset % 4 * 8);
  S.Words += w;
  S.Weighted += Offset / 4 * w;
}

// The word sums of Count lanes of words, each lane summed as Fletcher does
// (a += w; b += a after every Steps step), folded into S: lane L's word of
// step k is word First + Count * k + L, and the b of a lane is the sum of
// (Steps - k) times its word of step k, so the sum weighted by the words'
// numbers needs no multiplication in the loop. Summed over the lanes, lane
// L's part (First + L) * A[L] + Count * (Steps * A[L] - B[L]) is that of
// the sums of A, of B and of L * A[L].
inline void FoldLanes(TByteSums& S, const std::uint64_t* A, const std::uint64_t* B,
                      std::size_t Count, std::uint64_t First, std::uint64_t Steps) noexcept {
  std::uint64_t a = 0, b = 0, la = 0;
  for (std::size_t l = 0; l < Count; ++l) {
    a += A[l];
    b += B[l];
    la += l * A[l];
  }
  S.Words += a;
  S.Weighted += First * a + la + Count * (Steps * a - b);
}

// Words whole words at P, the first of them word number First.
void AddWordsScalar(TByteSums& S, const char* P, std::size_t Words, std::uint64_t First) noexcept {
  std::uint64_t a = 0, b = 0;
  for (std::size_t k = 0; k < Words; ++k) {
    a += Load4(P + 4 * k);
    b += a;
  }
  FoldLanes(S, &a, &b, 1, First, Words);
}

#if QUORVIX_X86
// Blocks of 32 bytes, eight words: the even words in one register's four
// 64-bit lanes, the odd ones in another's, each summed as Fletcher does.
// Returns the words done; the rest, under eight, are the caller's.
QUORVIX_TARGET_AVX2 QUORVIX_FLATTEN std::size_t AddWordsAvx2(TByteSums& S, const char* P,
                                                             std::size_t Words,
                                                             std::uint64_t First) noexcept {
  const std::size_t blocks = Words / 8;
  const __m256i low = _mm256_set1_epi64x(0xFFFFFFFF);
  __m256i aEven = _mm256_setzero_si256(), aOdd = aEven, bEven = aEven, bOdd = aEven;
  for (std::size_t k = 0; k < blocks; ++k) {
    const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(P + 32 * k));
    aEven = _mm256_add_epi64(aEven, _mm256_and_si256(x, low));
    aOdd = _mm256_add_epi64(aOdd, _mm256_srli_epi64(x, 32));
    bEven = _mm256_add_epi64(bEven, aEven);
    bOdd = _mm256_add_epi64(bOdd, aOdd);
  }
  alignas(32) std::uint64_t even[2][4], odd[2][4];
  _mm256_store_si256(reinterpret_cast<__m256i*>(even[0]), aEven);
  _mm256_store_si256(reinterpret_cast<__m256i*>(even[1]), bEven);
  _mm256_store_si256(reinterpret_cast<__m256i*>(odd[0]), aOdd);
  _mm256_store_si256(reinterpret_cast<__m256i*>(odd[1]), bOdd);
  // Word L of every block is in lane L / 2 of the even or the odd sums.
  std::uint64_t a[8], b[8];
  for (std::size_t j = 0; j < 4; ++j) {
    a[2 * j] = even[0][j];
    b[2 * j] = even[1][j];
    a[2 * j + 1] = odd[0][j];
    b[2 * j + 1] = odd[1][j];
  }
  FoldLanes(S, a, b, 8, First, blocks);
  return blocks * 8;
}
#endif

}  // namespace

TByteSums ByteSums(std::string_view Bytes, std::uint64_t Offset) noexcept {
  TByteSums s;
  for (std::size_t i = 0; i < Bytes.size(); ++i) {
    AddByte(s, static_cast<unsigned char>(Bytes[i]), Offset + i);
  }
  return s;
}

namespace {

// Adds the Size bytes at P, which stand at offset Offset, to S: the bytes up
// to the first whole word and after the last one at a time, the words
// between by the kernel.
void AddByteSums(TByteSums& S, const char* P, std::uint64_t Offset, std::size_t Size) noexcept {
  std::size_t i = 0;
  for (; i < Size && (Offset + i) % 4 != 0; ++i) {
    AddByte(S, static_cast<unsigned char>(P[i]), Offset + i);
  }
  std::size_t words = (Size - i) / 4;
  std::uint64_t first = (Offset + i) / 4;
#if QUORVIX_X86
  if (words >= 8 && Simd() >= TSimd::Avx2) {
    const std::size_t done = AddWordsAvx2(S, P + i, words, first);
    i += 4 * done;
    words -= done;
    first += done;
  }
#endif
  AddWordsScalar(S, P + i, words, first);
  for (i += 4 * words; i < Size; ++i) AddByte(S, static_cast<unsigned char>(P[i]), Offset + i);
}

}  // namespace

void TLineReader::SumTo(std::uint64_t To) noexcept {
  AddByteSums(Sums_, Buffer_.get() + (Summed_ - BufferOffset_), Summed_,
              static_cast<std::size_t>(To - Summed_));
  Summed_ = To;
}

TByteSums TLineReader::SumsTo(std::uint64_t To) {
  if (To > Summed_) SumTo(To);
  return Sums_;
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
  const TMallocBuffer buffer = MallocBuffer(ReadSize_ + kReadSlack);
  Buffer_.reset(buffer.Data);
  Capacity_ = buffer.Size - kReadSlack;
  // Never a source's bytes, only read past a range's end and masked off;
  // zeroed so that no stale byte is read.
  std::memset(Buffer_.get() + Capacity_, 0, kReadSlack);
}

void TLineReader::Start(std::uint64_t Offset, std::uint64_t End, bool StopAtNul, bool ReadPastEnd) {
  End_ = End;
  StopAtNul_ = StopAtNul;
  ReadPastEnd_ = ReadPastEnd;
  Done_ = Offset >= End;
  LineOffset_ = Offset;
  Summed_ = Offset;
  Sums_ = TByteSums{};
  Summing_ = true;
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
    if (Summing_ && Summed_ < BufferOffset_ + Keep) SumTo(BufferOffset_ + Keep);
    std::memmove(Buffer_.get(), Buffer_.get() + Keep, Filled_ - Keep);
    BufferOffset_ += Keep;
    Filled_ -= Keep;
    Pos_ -= Keep;
  }
  const std::uint64_t at = BufferOffset_ + Filled_;
  if (Filled_ == Capacity_) {
    // A line longer than the buffer: double it, keeping the line. Only the
    // pages that reads touch take memory.
    if (Capacity_ == 0 || Capacity_ > (SIZE_MAX - kReadSlack) / 2) throw std::bad_alloc();
    const std::size_t capacity = Capacity_ * 2;
    char* grown = static_cast<char*>(std::realloc(Buffer_.get(), capacity + kReadSlack));
    if (!grown) throw std::bad_alloc();
    static_cast<void>(Buffer_.release());  // realloc has taken the old block
    Buffer_.reset(grown);
    Capacity_ = capacity;
    std::memset(Buffer_.get() + Capacity_, 0, kReadSlack);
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
  // The scan goes on from Scanned bytes into the line, those with no line
  // end, when a read cut it.
  std::size_t scanned = 0;
  for (;;) {
    char* base = Buffer_.get();
    // The range's bytes in the buffer.
    const std::size_t limit =
        End_ - BufferOffset_ < Filled_ ? static_cast<std::size_t>(End_ - BufferOffset_) : Filled_;
    const std::size_t at = static_cast<std::size_t>(
        FindLineEnd(base + Pos_ + scanned, base + limit, StopAtNul_) - base);
    scanned = at - Pos_;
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
    Pos_ = at + lineEnd;
    return true;
  }
}

std::string_view TLineReader::Ahead() const noexcept {
  if (Done_) return {};
  const std::size_t limit =
      End_ - BufferOffset_ < Filled_ ? static_cast<std::size_t>(End_ - BufferOffset_) : Filled_;
  return std::string_view(Buffer_.get() + Pos_, limit - Pos_);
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
