// String lists: the owned list of strings used for option names, and the
// comma-text field splitter that every row and header of a section file goes
// through.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "PageMemory.h"

namespace quorvix {

// One comma-text field as it stands in the line. For a quoted field the span
// lies between the quotes and may still hold doubled quotes ("" for "). Symbols
// counts the Base64 alphabet bytes in the span, which fixes the length of its
// decoding without decoding it.
struct TFieldSpan {
  std::size_t Begin = 0;
  std::size_t End = 0;
  // Both in one word, for a header of millions of cells that a line splits
  // into as many spans: the splitter stores it whole, without reading it
  // back.
  std::uint64_t SymbolsAndQuote = 0;

  static constexpr std::uint64_t kQuoted = std::uint64_t{1} << 63;
  static constexpr std::uint64_t Pack(std::size_t Symbols, bool Quoted) noexcept {
    return static_cast<std::uint64_t>(Symbols) | (Quoted ? kQuoted : 0);
  }
  std::uint64_t Symbols() const noexcept { return SymbolsAndQuote & ~kQuoted; }
  bool Quoted() const noexcept { return (SymbolsAndQuote & kQuoted) != 0; }
};

// The fields of one line, in an array that is reused from line to line and
// grows only for a line with more fields than any before it. Shaped like a
// standard container so that callers loop over it the usual way.
class TFieldSpans {
 public:
  std::size_t size() const noexcept { return Count_; }
  bool empty() const noexcept { return Count_ == 0; }
  TFieldSpan* data() noexcept { return reinterpret_cast<TFieldSpan*>(Room_.Data()); }
  const TFieldSpan* data() const noexcept {
    return reinterpret_cast<const TFieldSpan*>(Room_.Data());
  }
  const TFieldSpan* begin() const noexcept { return data(); }
  const TFieldSpan* end() const noexcept { return data() + Count_; }
  TFieldSpan& operator[](std::size_t Index) noexcept { return data()[Index]; }
  const TFieldSpan& operator[](std::size_t Index) const noexcept { return data()[Index]; }
  void clear() noexcept { Count_ = 0; }
  std::size_t capacity() const noexcept { return Room_.Size() / sizeof(TFieldSpan); }
  // Count spans; those past the former count hold what they held.
  void resize(std::size_t Count) {
    Reserve(Count);
    Count_ = Count;
  }
  // Room for Count spans in all, every span there kept; returns data().
  TFieldSpan* Reserve(std::size_t Count) {
    if (Count > capacity()) Grow(Count);
    return data();
  }

 private:
  void Grow(std::size_t Count);

  // Pages from the system, zeroed, which are spans as a TFieldSpan{} is: a
  // header of millions of cells takes hundreds of MB of spans, cheaper to
  // touch in large pages.
  TPageBlock Room_;
  std::size_t Count_ = 0;
};
static_assert(std::is_trivially_copyable_v<TFieldSpan>);

// Splits Line by the comma-text rules (delimiter ',', quote '"', blanks are the
// bytes 1 to 32). Fields is replaced; its room is reused.
void SplitCommaText(std::string_view Line, TFieldSpans& Fields);

// Where the fields of Line end, each of them right after the comma before
// it, where Line is plain (no byte of it needs more than the splitting at
// commas) and not empty: then true, with Ends replaced, its room reused.
// False for any other line, with Ends left unspecified, and on processors
// without vector instructions, where splitting by the rules is as quick.
bool PlainFieldEnds(std::string_view Line, std::vector<std::size_t>& Ends);

// The text of one field: the span itself, or for a quoted field the span with
// every doubled quote collapsed to one.
void AppendFieldText(std::string_view Line, const TFieldSpan& Field, std::string& Out);
// The size of that text; Scratch holds it for a quoted field only.
std::size_t FieldTextSize(std::string_view Line, const TFieldSpan& Field, std::string& Scratch);

class TStringList {
 public:
  explicit TStringList(bool CaseSensitive = false) : CaseSensitive_(CaseSensitive) {}

  std::int32_t Count() const { return static_cast<std::int32_t>(Items_.size()); }
  // Raises EStringListError "List index out of bounds (%d)".
  const std::string& operator[](std::int32_t Index) const;
  std::intptr_t Objects(std::int32_t Index) const;

  void Add(std::string S, std::intptr_t Object = 0);
  // Linear search; compares without regard to ASCII letter case unless the
  // list was made case-sensitive. Returns -1 when absent.
  std::int32_t IndexOf(std::string_view S) const;
  // Replaces the content by the fields of Text. The program splits through
  // SplitCommaText; this is the seam of the tests and of
  // fuzz/CommaTextFuzz.cpp.
  void SetCommaText(std::string_view Text);

 private:
  struct Item {
    std::string Text;
    std::intptr_t Object;
  };
  std::vector<Item> Items_;
  bool CaseSensitive_;
};

}  // namespace quorvix
