// The section reader and the conversion of a section file into its formatted
// report.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "Classes.h"

namespace quorvix {

// Reads the sections of a section file held in a line list. The list is
// borrowed: it must outlive the reader and stay unchanged while in use.
class TCsvData {
 public:
  explicit TCsvData(const TLineList& Lines);
  ~TCsvData();
  TCsvData(const TCsvData&) = delete;
  TCsvData& operator=(const TCsvData&) = delete;

  // Builds the section index on first use.
  std::int32_t SectionCount();
  // Raises ERangeError outside 0 .. SectionCount - 1.
  const std::string& SectionName(std::int32_t Index);

  // Selects the first section in the file whose section line carries Name and
  // makes its row 0 current. An unknown name ends in Abort; a malformed row 0
  // prints the bad-row line and ends in Abort.
  void SelectSection(const std::string& Name);

  const std::string& CurrentSection() const { return CurrentSection_; }
  std::int32_t ColumnCount() const { return ColumnCount_; }
  std::int32_t RowCount() const { return RowCount_; }
  const std::string& ColumnName(std::int32_t Index) const { return Header_[Index]; }

  // Makes data row Index current, splitting and decoding it unless it is
  // current already. Raises ERangeError for an index outside the rows.
  void SetPosition(std::int32_t Index);
  // Decoded cell Index of the current row; EStringListError outside the row.
  const std::string& Value(std::int32_t Index) const;

  // The undecoded line of data row Index of the selected section, for a caller
  // that splits and decodes rows itself. Index must lie in 0 .. RowCount - 1.
  std::string_view RowText(std::int32_t Index) const { return Lines[FirstDataLine + Index]; }

 private:
  struct TSectionLine {
    std::int32_t Line;          // index of the first section line with this name
    std::int32_t LastDataLine;  // end of the section found there; -2 until known
  };

  void ReadSections();
  bool FindSection();
  void ReadRow();
  void BuildSectionLines();

  const TLineList& Lines;
  std::string CurrentSection_;
  std::int32_t FirstDataLine = 0;
  std::int32_t LastDataLine = 0;
  TStringList Header_{true};
  // Cells of the current row; the strings are reused from row to row.
  std::vector<std::string> Values_;
  std::size_t ValueCount_ = 0;
  std::int32_t Position = 0;
  std::int32_t RowCount_ = 0;
  std::int32_t ColumnCount_ = 0;
  TStringList Sections{true};
  bool SectionsRead = false;

  // Where each name's first section line stands, so that a selection need not
  // rescan the file from the top.
  std::unordered_map<std::string_view, TSectionLine> SectionLines_;
  bool SectionLinesBuilt_ = false;
  // For every index entry, its name's entry in SectionLines_; and the index
  // entry that SectionName gave last (-1 before any).
  std::vector<TSectionLine*> SectionFirst_;
  std::int32_t LastNamed_ = -1;
  std::vector<TFieldSpan> Spans_;
};

namespace detail {

// The conversion's own row path, shared with the micro-benchmarks.

// One cell of a data row as it stands in the line (between the quotes of a
// quoted cell) and the number of Base64 symbols in it, which fixes the length
// of its decoding.
struct TCellSpan {
  std::size_t Begin;
  std::size_t End;
  std::size_t Symbols;
};

// Splits Line into cells by the same comma-text rules as SplitCommaText,
// counting each cell's symbols on the way. Cells is replaced.
void ScanCells(std::string_view Line, std::vector<TCellSpan>& Cells);

// Writes one data line of the report at Out: "|", each cell decoded and padded
// to its signed width (digit-only columns have a width of 0 or more and are
// right-aligned), CR and LF shown as "|" and TAB as a blank, then CR LF. Out
// must have room for the line, 1 + sum of (|width| + 3) + 2 bytes, and
// kFormatSlack bytes more, which it may overwrite. Returns the end of the line.
constexpr std::size_t kFormatSlack = 16;
char* FormatRow(std::string_view Line, const TCellSpan* Cells, const std::int64_t* Widths,
                std::size_t Columns, char* Out) noexcept;

}  // namespace detail

struct TConvertOutcome {
  bool Succeeded = true;
  std::string Error;  // what went wrong and where, when not Succeeded
};

// Converts the section file InputPath into its formatted report at OutputPath.
// Catches every failure; an existing report is replaced only on success.
TConvertOutcome ConvertFileWithSectionsToFormattedFile(const std::string& InputPath,
                                                       const std::string& OutputPath);

}  // namespace quorvix
