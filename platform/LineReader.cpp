#include "LineReader.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "SysUtils.h"

namespace quorvix {

namespace {

// The first CR or LF in [P, End), or with Nul also the first NUL; End when
// there is none.
const char* FindLineEnd(const char* P, const char* End, bool Nul) noexcept {
#if defined(__SSE2__)
  const __m128i cr = _mm_set1_epi8('\r');
  const __m128i lf = _mm_set1_epi8('\n');
  // Without Nul the third test repeats the first.
  const __m128i third = _mm_set1_epi8(Nul ? '\0' : '\r');
  for (; End - P >= 16; P += 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(P));
    const auto mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(
        _mm_or_si128(_mm_cmpeq_epi8(x, cr), _mm_cmpeq_epi8(x, lf)), _mm_cmpeq_epi8(x, third))));
    if (mask) return P + __builtin_ctz(mask);
  }
#endif
  for (; P < End; ++P) {
    if (*P == '\r' || *P == '\n' || (Nul && *P == '\0')) return P;
  }
  return End;
}

constexpr std::uint64_t kMul1 = 0x9E3779B97F4A7C15ull;
constexpr std::uint64_t kMul2 = 0xC2B2AE3D27D4EB4Full;

inline std::uint64_t Load8(const char* P) noexcept {
  std::uint64_t w;
  std::memcpy(&w, P, 8);
  return w;
}

inline std::uint64_t Mix(std::uint64_t H) noexcept {
  H ^= H >> 33;
  H *= 0xFF51AFD7ED558CCDull;
  H ^= H >> 33;
  H *= 0xC4CEB9FE1A85EC53ull;
  return H ^ (H >> 33);
}

}  // namespace

std::uint64_t LineChecksum(std::string_view Line, std::size_t LineEnd,
                           std::uint64_t Number) noexcept {
  // Two running sums of the line's 64-bit words, the second weighting each
  // word by its place (Fletcher's scheme), mixed at the end with the line's
  // length, line end and number. No multiplication stands in the loop.
  const char* p = Line.data();
  const std::size_t size = Line.size();
  std::uint64_t a = 0, b = 0;
  std::size_t n = size;
  for (; n >= 8; n -= 8, p += 8) {
    a += Load8(p);
    b += a;
  }
  if (n > 0) {
    // The last bytes: for a line of eight or more its last eight, seen again.
    std::uint64_t w = 0;
    if (size >= 8) {
      w = Load8(Line.data() + size - 8);
    } else {
      for (std::size_t i = 0; i < n; ++i) {
        w |= std::uint64_t{static_cast<unsigned char>(p[i])} << (i * 8);
      }
    }
    a += w;
    b += a;
  }
  return Mix((a * kMul1) ^ b ^ (size + Number * kMul2) ^
             (static_cast<std::uint64_t>(LineEnd) << 62));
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
    : Source_(Source),
      ReadSize_(BufferSizeFor(Source, BufferSize)),
      Capacity_(ReadSize_),
      Buffer_(static_cast<char*>(std::malloc(Capacity_))) {
  if (!Buffer_) throw std::bad_alloc();
}

void TLineReader::Start(std::uint64_t Offset, std::uint64_t End, bool StopAtNul) {
  End_ = End;
  StopAtNul_ = StopAtNul;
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
  throw EInputChanged("input '" + Source_.Name() + "' changed during the conversion");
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
    const std::size_t capacity = Capacity_ * 2;
    char* grown = static_cast<char*>(std::realloc(Buffer_.get(), capacity));
    if (!grown) throw std::bad_alloc();
    Buffer_.release();
    Buffer_.reset(grown);
    Capacity_ = capacity;
  }
  // The buffer is filled beyond End, up to the source's size, for the ranges
  // read after this one; one read at a time, so that a buffer grown for a long
  // line is filled only as far as a line needs.
  const std::uint64_t size = std::max(Source_.Size(), End_);
  const std::size_t want = static_cast<std::size_t>(
      std::min<std::uint64_t>(std::min(Capacity_ - Filled_, ReadSize_), size - at));
  const std::size_t got = Source_.ReadAt(at, Buffer_.get() + Filled_, want);
  if (got < std::min<std::uint64_t>(want, End_ - at)) Changed();  // the source became shorter
  Filled_ += got;
}

bool TLineReader::Next(std::string_view& Line) {
  if (Done_) return false;
  std::size_t scan = Pos_;
  for (;;) {
    char* base = Buffer_.get();
    // The range's bytes in the buffer.
    const std::size_t limit =
        End_ - BufferOffset_ < Filled_ ? static_cast<std::size_t>(End_ - BufferOffset_) : Filled_;
    std::size_t at =
        static_cast<std::size_t>(FindLineEnd(base + scan, base + limit, StopAtNul_) - base);
    if (at - Pos_ > LineLimit_) Changed();
    std::size_t lineEnd = 1;
    // Whether the range goes on past the bytes in the buffer. Bytes are moved
    // and read only then, so that a range that ends in the buffer leaves it
    // whole for the next one.
    const bool more = BufferOffset_ + Filled_ < End_;
    if (at == limit) {
      // No line end yet: read on, or the text ends with this line.
      if (more) {
        const std::size_t keep = Pos_;
        Fill(keep);
        scan = at - keep;
        continue;
      }
      Done_ = true;
      if (Pos_ == at) return false;
      lineEnd = 0;
    } else if (base[at] == '\0') {
      // The first NUL ends the text; a line end right before it started no line.
      Done_ = true;
      End_ = BufferOffset_ + at;
      if (at == Pos_) return false;
      lineEnd = 0;
    } else if (base[at] == '\r') {
      if (at + 1 == limit) {
        // Whether an LF follows is in the next block.
        if (more) {
          const std::size_t keep = Pos_;
          Fill(keep);
          scan = at - keep;
          continue;
        }
      } else if (base[at + 1] == '\n') {
        lineEnd = 2;
      }
    }
    LineOffset_ = BufferOffset_ + Pos_;
    LineEnd_ = lineEnd;
    Line = std::string_view(base + Pos_, at - Pos_);
    Pos_ = at + lineEnd;
    return true;
  }
}

}  // namespace quorvix
