// Lines of a byte source, read through one reused buffer: CR LF, CR alone and
// LF alone each end a line, a final line end adds no empty line, and, when
// asked, the first NUL ends the text. Also the sums by which a second
// reading of the same bytes is compared with the first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "Cpu.h"
#include "InputFile.h"

namespace quorvix {

// The sums of a range of the source's bytes, by which a second reading of
// the range is compared with the first: its bytes as 32-bit little-endian
// words at the offsets of the source that are multiples of 4 (a byte outside
// the range counts as zero), summed, and summed weighted by each word's
// number (its offset / 4), both modulo 2^64. The sums of ranges that do not
// overlap add up to those of their union, so a range may be summed in
// pieces, and runs that overlap are the differences of one running sum.
// A word's change is below 2^32, so two changed words cancel each other in
// both sums only when they stand 2^33 words or more apart; three may, as in
// any sums of this kind, which catch accidental changes, not a rewrite made
// to pass. Zero bytes added at a range's ends change neither sum: a caller
// compares where ranges end.
struct TByteSums {
  std::uint64_t Words = 0;
  std::uint64_t Weighted = 0;

  friend TByteSums operator+(TByteSums A, TByteSums B) noexcept {
    return {A.Words + B.Words, A.Weighted + B.Weighted};
  }
  friend TByteSums operator-(TByteSums A, TByteSums B) noexcept {
    return {A.Words - B.Words, A.Weighted - B.Weighted};
  }
  friend bool operator==(const TByteSums&, const TByteSums&) = default;
};

// The sums of Bytes, which stand at offset Offset of the source: the rule
// above, a byte at a time.
TByteSums ByteSums(std::string_view Bytes, std::uint64_t Offset) noexcept;

class TLineReader {
 public:
  // One read takes at most BufferSize bytes, and the buffer starts that large
  // (or larger, in whole large pages: MallocBuffer), or at the source's size
  // and a byte when that is less. A line longer than
  // the buffer doubles it (by realloc) until the line fits; reads stay no
  // larger than the first size, so of a grown buffer only about the line and
  // one read are ever touched.
  explicit TLineReader(TByteSource& Source, std::size_t BufferSize = 1 << 20);
  TLineReader(const TLineReader&) = delete;
  TLineReader& operator=(const TLineReader&) = delete;

  // Reads the lines from Offset up to End. With StopAtNul the first NUL byte
  // ends the text; otherwise a NUL is an ordinary byte. With ReadPastEnd the
  // buffer is filled on past End, up to the source's size, for the ranges
  // read after this one; without it the source is read no further than End,
  // as where another reader takes the bytes after it.
  void Start(std::uint64_t Offset, std::uint64_t End, bool StopAtNul, bool ReadPastEnd = true);
  // A line longer than Max bytes raises EInputChanged: the caller knows from
  // an earlier reading that there is none.
  void LimitLineLength(std::uint64_t Max) noexcept { LineLimit_ = Max; }

  // The next line, without its line end, or false at the end of the text. The
  // view stays valid until the next call. Raises EInputChanged when the source
  // ends before End, and EInOutError when it cannot be read.
  bool Next(std::string_view& Line);

  // The range's bytes in the buffer from the next line on, for a caller that
  // takes whole lines itself and then passes them by (Skip); empty at the
  // end of the text. The kReadSlack bytes after them may be read too
  // (TReach::Padded): the buffer keeps them past its capacity.
  std::string_view Ahead() const noexcept;
  // Passes by the first Count bytes of Ahead(), whole lines with their line
  // ends, as Next would have returned them; LineOffset and LineEndLength
  // stay those of the line Next returned last.
  void Skip(std::size_t Count) noexcept { Pos_ += Count; }

  // The next line that starts with the byte First or, with Empty, is empty,
  // passing by the lines before it unseen, as when a caller looks only for
  // lines of one kind. The scan that passes lines by does not check their
  // length (LimitLineLength) and keeps no memory of them.
  bool NextMarked(std::string_view& Line, char First, bool Empty = true);

  // Where the line last returned starts, and where the next one starts (past
  // the line end).
  std::uint64_t LineOffset() const noexcept { return LineOffset_; }
  std::uint64_t Offset() const noexcept { return BufferOffset_ + Pos_; }
  // Length of the line end of the line last returned: 0, 1 or 2.
  std::size_t LineEndLength() const noexcept { return LineEnd_; }
  // The sums (TByteSums) of the range's bytes from Start's Offset up to To.
  // To may be no less than the To asked last since Start, nor more than
  // Offset(), nor before LineOffset(). The reader sums the bytes in large
  // runs, as they leave the buffer or are asked for, not line by line.
  TByteSums SumsTo(std::uint64_t To);
  // For a range whose sums are not wanted (SumsTo is not called): the bytes
  // leave the buffer unsummed. Until the next Start.
  void LeaveUnsummed() noexcept { Summing_ = false; }

 private:
  // Moves the bytes from Keep on to the buffer's start and reads more of the
  // source after them; called only while the range goes on past the buffer.
  // The bytes it drops are summed first.
  QUORVIX_RARE void Fill(std::size_t Keep);
  // Adds the bytes from Summed_ up to To, which are in the buffer, to Sums_.
  void SumTo(std::uint64_t To) noexcept;
  // What the byte at At, which ends the line from Pos_, makes of it: a line
  // with a line end of Length bytes, no line (the text ended), or a reason to
  // read on first (the line, or its CR LF, goes on past the buffer).
  struct TLineEnd {
    enum class TKind { Line, NoLine, ReadOn } Kind = TKind::Line;
    std::size_t Length = 0;
  };
  TLineEnd EndAt(std::size_t At, std::size_t Limit, bool More);
  [[noreturn]] QUORVIX_RARE void Changed() const;

  struct TFree {
    void operator()(char* P) const noexcept { std::free(P); }
  };

  TByteSource& Source_;
  // What one read takes at most: the buffer's first size. A buffer grown for a
  // long line is filled no further than that beyond the line, so the memory it
  // takes stays within the longest line and one read.
  std::size_t ReadSize_;
  std::size_t Capacity_ = 0;  // kReadSlack bytes less than the block's size
  // Held by malloc so that growing it is a realloc, which for large blocks
  // moves pages rather than copying them beside the old ones.
  std::unique_ptr<char, TFree> Buffer_;
  std::uint64_t BufferOffset_ = 0;  // source offset of Buffer_[0]
  std::size_t Pos_ = 0;             // start of the next line in the buffer
  std::size_t Filled_ = 0;
  std::uint64_t End_ = 0;
  bool StopAtNul_ = false;
  bool ReadPastEnd_ = true;
  bool Done_ = true;
  std::uint64_t LineOffset_ = 0;
  std::size_t LineEnd_ = 0;
  std::uint64_t LineLimit_ = UINT64_MAX;
  // The sums of the range's bytes from its start up to Summed_, which
  // stands within the buffer.
  std::uint64_t Summed_ = 0;
  TByteSums Sums_;
  bool Summing_ = true;
};

}  // namespace quorvix
