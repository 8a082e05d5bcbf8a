// String lists: the owned list of strings used for header cells, row cells and
// option names, the comma-text field splitter, and the line list that holds a
// whole text file in one buffer with an index of line offsets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Files.h"

namespace quorvix {

// One comma-text field as it stands in the line. For a quoted field the span
// lies between the quotes and may still hold doubled quotes ("" for ").
struct TFieldSpan {
  std::size_t Begin = 0;
  std::size_t End = 0;
  bool Quoted = false;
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

// A text file as lines: CR LF, CR alone and LF alone each end a line, the first
// NUL ends the text, and a final line end adds no empty line. The bytes stay in
// one buffer; a line is a view into it.
class TLineList {
 public:
  TLineList();
  // Takes the whole file content; see LoadFromFile for the rules.
  explicit TLineList(std::string Text);
  ~TLineList();
  // Lines are views into the held text, which must not move.
  TLineList(const TLineList&) = delete;
  TLineList& operator=(const TLineList&) = delete;

  // Raises EInOutError naming the file when it cannot be opened or read.
  void LoadFromFile(const std::string& FileName);
  void SetText(std::string Text);

  std::int32_t Count() const {
    return static_cast<std::int32_t>(Wide_ ? WideStarts_.size() : Starts_.size()) - 1;
  }
  std::string_view operator[](std::int32_t Index) const {
    const auto i = static_cast<std::size_t>(Index);
    const std::size_t begin = Wide_ ? WideStarts_[i] : Starts_[i];
    std::size_t end = Wide_ ? WideStarts_[i + 1] : Starts_[i + 1];
    // Strip the line end that precedes the next line's start, if any.
    if (end > begin) {
      const char last = Data_[end - 1];
      if (last == '\n') {
        --end;
        if (end > begin && Data_[end - 1] == '\r') --end;
      } else if (last == '\r') {
        --end;
      }
    }
    return std::string_view(Data_ + begin, end - begin);
  }

 private:
  void Index(std::string_view Text);

  // The text: a string given to SetText, or a loaded file's content.
  std::string Text_;
  TFileContent File_;
  const char* Data_ = nullptr;
  // Start offset of every line, followed by the end of the text: 32 bits
  // each, which halves the index, unless the text is 4 GiB or more.
  std::vector<std::uint32_t> Starts_{0};
  std::vector<std::uint64_t> WideStarts_;
  bool Wide_ = false;
};

}  // namespace quorvix
