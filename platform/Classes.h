// String lists: the owned list of strings used for option names, and the
// comma-text field splitter that every row and header of a section file goes
// through.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quorvix {

// One comma-text field as it stands in the line. For a quoted field the span
// lies between the quotes and may still hold doubled quotes ("" for "). Symbols
// counts the Base64 alphabet bytes in the span, which fixes the length of its
// decoding without decoding it.
struct TFieldSpan {
  std::size_t Begin = 0;
  std::size_t End = 0;
  std::uint64_t Symbols : 63 = 0;
  std::uint64_t Quoted : 1 = 0;
};

// Splits Line by the comma-text rules (delimiter ',', quote '"', blanks are the
// bytes 1 to 32). Fields is replaced; its capacity is reused.
void SplitCommaText(std::string_view Line, std::vector<TFieldSpan>& Fields);

// The text of one field: the span itself, or for a quoted field the span with
// every doubled quote collapsed to one.
void AppendFieldText(std::string_view Line, const TFieldSpan& Field, std::string& Out);

class TStringList {
 public:
  explicit TStringList(bool CaseSensitive = false) : CaseSensitive_(CaseSensitive) {}

  std::int32_t Count() const { return static_cast<std::int32_t>(Items_.size()); }
  // Raises EStringListError "List index out of bounds (%d)".
  const std::string& operator[](std::int32_t Index) const;
  std::intptr_t Objects(std::int32_t Index) const;

  void Add(std::string S, std::intptr_t Object = 0);
  void Clear() { Items_.clear(); }
  // Linear search; compares without regard to ASCII letter case unless the
  // list was made case-sensitive. Returns -1 when absent.
  std::int32_t IndexOf(std::string_view S) const;
  // Replaces the content by the fields of Text.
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
