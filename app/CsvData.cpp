#include "CsvData.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <new>

#include "Base64.h"
#include "Console.h"
#include "Files.h"
#include "SysUtils.h"
#include "brvLogs.h"
#include "brvUtils.h"

namespace quorvix {

namespace {

constexpr std::string_view kSectionPrefix = "#Section - ";

// A section line has the prefix at its first byte and at least one byte after it.
inline bool IsSectionLine(std::string_view Line) {
  return Line.size() > kSectionPrefix.size() &&
         Line.compare(0, kSectionPrefix.size(), kSectionPrefix) == 0;
}

inline std::string_view SectionNameOf(std::string_view Line) {
  return Line.substr(kSectionPrefix.size());
}

}  // namespace

TCsvData::TCsvData(const TLineList& Lines) : Lines(Lines) {}

TCsvData::~TCsvData() = default;

std::int32_t TCsvData::SectionCount() {
  ReadSections();
  return Sections.Count();
}

const std::string& TCsvData::SectionName(std::int32_t Index) {
  const std::int32_t count = SectionCount();
  if (Index < 0 || Index >= count) {
    throw ERangeError("Section index out of range (" + std::to_string(Index) + ")");
  }
  return Sections[Index];
}

void TCsvData::ReadSections() {
  if (SectionsRead) return;
  Sections.Clear();
  enum class State { Seeking, Header, Rows };
  State state = State::Seeking;
  std::string_view name;
  const std::int32_t count = Lines.Count();
  for (std::int32_t i = 0; i < count; ++i) {
    const std::string_view line = Lines[i];
    switch (state) {
      case State::Seeking:
        if (IsSectionLine(line)) {
          name = SectionNameOf(line);
          state = State::Header;
        }
        break;
      case State::Header:
        Sections.Add(std::string(name));
        state = State::Rows;
        break;
      case State::Rows:
        if (line.empty()) state = State::Seeking;
        break;
    }
  }
  SectionsRead = true;
}

void TCsvData::BuildSectionLines() {
  // Every section line counts here, also one that stands among the rows of
  // another section: the search for a name takes the first one in the file.
  const std::int32_t count = Lines.Count();
  for (std::int32_t i = 0; i < count; ++i) {
    const std::string_view line = Lines[i];
    if (IsSectionLine(line)) SectionLines_.try_emplace(SectionNameOf(line), TSectionLine{i, -2});
  }
  SectionLinesBuilt_ = true;
}

bool TCsvData::FindSection() {
  FirstDataLine = -1;
  LastDataLine = -1;
  if (!SectionLinesBuilt_) BuildSectionLines();
  const auto found = SectionLines_.find(std::string_view(CurrentSection_));
  if (found == SectionLines_.end()) return false;
  TSectionLine& section = found->second;
  const std::int32_t headerLine = section.Line + 1;
  if (headerLine >= Lines.Count()) return false;

  Header_.SetCommaText(Lines[headerLine]);
  ColumnCount_ = Header_.Count();
  FirstDataLine = headerLine + 1;
  if (section.LastDataLine == -2) {
    std::int32_t last = headerLine;
    const std::int32_t count = Lines.Count();
    while (last + 1 < count && !Lines[last + 1].empty()) ++last;
    section.LastDataLine = last;
  }
  LastDataLine = section.LastDataLine;
  RowCount_ = LastDataLine - FirstDataLine + 1;
  return true;
}

void TCsvData::SelectSection(const std::string& Name) {
  CurrentSection_ = Name;
  if (!FindSection()) {
    LogFmt("Section \"%s\" not found", {CurrentSection_}, 0, 1);
    Abort("section \"" + CurrentSection_ + "\" not found");
  }
  if (RowCount_ > 0) {
    Position = 0;
    ReadRow();
  }
}

void TCsvData::SetPosition(std::int32_t Index) {
  if (!((Index >= 0 && Index < RowCount_) || Index == 0)) {
    throw ERangeError("Invalid position (Current - " + std::to_string(Position) +
                      ", Requested - " + std::to_string(Index) +
                      ", Count - " + std::to_string(RowCount_) + ")");
  }
  if (Index == Position) return;
  Position = Index;
  // Row 0 of a section without rows would be the line after its header row;
  // there is nothing to read there.
  if (RowCount_ == 0) {
    ValueCount_ = 0;
    return;
  }
  ReadRow();
}

const std::string& TCsvData::Value(std::int32_t Index) const {
  if (Index < 0 || static_cast<std::size_t>(Index) >= ValueCount_) {
    throw EStringListError("List index out of bounds (" + std::to_string(Index) + ")");
  }
  return Values_[static_cast<std::size_t>(Index)];
}

void TCsvData::ReadRow() {
  const std::int32_t lineIndex = FirstDataLine + Position;
  const std::string_view line = Lines[lineIndex];
  SplitCommaText(line, Spans_);
  const std::size_t fields = Spans_.size();
  if (Values_.size() < fields) Values_.resize(fields);
  ValueCount_ = fields;
  if (fields != static_cast<std::size_t>(ColumnCount_)) {
    for (std::size_t i = 0; i < fields; ++i) {
      Values_[i].clear();
      AppendFieldText(line, Spans_[i], Values_[i]);
    }
    WriteStdOut("fuck\r\n");
    Abort("section \"" + CurrentSection_ + "\", line " + std::to_string(lineIndex + 1) + ": " +
          std::to_string(fields) + " cells, expected " + std::to_string(ColumnCount_));
  }
  for (std::size_t i = 0; i < fields; ++i) {
    // A quote is outside the Base64 alphabet, so the raw span of a quoted
    // cell decodes exactly like its unquoted text.
    const TFieldSpan& span = Spans_[i];
    Values_[i].clear();
    MimeDecodeAppend(line.substr(span.Begin, span.End - span.Begin), Values_[i]);
  }
}

namespace detail {

namespace {

// Byte classes of the cell scanner: a Base64 symbol, or a byte that ends an
// unquoted cell (bytes 0 to 32 and the comma).
constexpr unsigned char kSymbol = 1;
constexpr unsigned char kStop = 2;

constexpr std::array<unsigned char, 256> MakeCellClasses() {
  std::array<unsigned char, 256> t{};
  for (int c = 0; c <= 32; ++c) t[c] = kStop;
  t[','] = kStop;
  for (int c = 'A'; c <= 'Z'; ++c) t[c] = kSymbol;
  for (int c = 'a'; c <= 'z'; ++c) t[c] = kSymbol;
  for (int c = '0'; c <= '9'; ++c) t[c] = kSymbol;
  t['+'] = kSymbol;
  t['/'] = kSymbol;
  return t;
}
constexpr std::array<unsigned char, 256> kCellClass = MakeCellClasses();

inline bool IsBlank(unsigned char c) { return c >= 1 && c <= 32; }

// Inside data lines CR and LF show as a bar and TAB as a blank.
inline void ReplaceControls(char* Begin, char* End) noexcept {
  for (char* p = Begin; p != End; ++p) {
    const auto c = static_cast<unsigned char>(*p);
    if (c > '\r') continue;
    if (c == '\r' || c == '\n') {
      *p = '|';
    } else if (c == '\t') {
      *p = ' ';
    }
  }
}

}  // namespace

void ScanCells(std::string_view Line, std::vector<TCellSpan>& Cells) {
  Cells.clear();
  const auto* const s = reinterpret_cast<const unsigned char*>(Line.data());
  const std::size_t n = Line.size();
  std::size_t p = 0;
  while (p < n && IsBlank(s[p])) ++p;
  while (p < n) {
    TCellSpan cell;
    std::size_t symbols = 0;
    if (s[p] == '"') {
      cell.Begin = ++p;
      // A quote ends the cell unless another quote follows it directly.
      while (p < n) {
        const unsigned char c = s[p];
        if (c == '"') {
          if (p + 1 < n && s[p + 1] == '"') {
            p += 2;
            continue;
          }
          break;
        }
        symbols += kCellClass[c] & kSymbol;
        ++p;
      }
      cell.End = p;
      if (p < n) ++p;  // the closing quote
    } else {
      cell.Begin = p;
      for (; p < n; ++p) {
        const unsigned char k = kCellClass[s[p]];
        if (k & kStop) break;
        symbols += k;
      }
      cell.End = p;
    }
    cell.Symbols = symbols;
    Cells.push_back(cell);
    while (p < n && IsBlank(s[p])) ++p;
    if (p < n && s[p] == ',') {
      if (p + 1 == n) Cells.push_back(TCellSpan{n, n, 0});
      do {
        ++p;
      } while (p < n && IsBlank(s[p]));
    }
  }
}

char* FormatRow(std::string_view Line, const TCellSpan* Cells, const std::int64_t* Widths,
                std::size_t Columns, char* Out) noexcept {
  char* o = Out;
  *o++ = '|';
  for (std::size_t j = 0; j < Columns; ++j) {
    const TCellSpan& cell = Cells[j];
    const std::string_view text = Line.substr(cell.Begin, cell.End - cell.Begin);
    const auto length = static_cast<std::int64_t>(MimeLengthOfSymbols(cell.Symbols));
    const std::int64_t w = Widths[j];
    *o++ = ' ';
    if (w >= 0) {
      if (w > length) {
        std::memset(o, ' ', static_cast<std::size_t>(w - length));
        o += w - length;
      }
      char* const value = o;
      o = MimeDecodeTo(text, o);
      ReplaceControls(value, o);
    } else {
      char* const value = o;
      o = MimeDecodeTo(text, o);
      ReplaceControls(value, o);
      if (-w > length) {
        std::memset(o, ' ', static_cast<std::size_t>(-w - length));
        o += -w - length;
      }
    }
    o[0] = ' ';
    o[1] = '|';
    o += 2;
  }
  o[0] = '\r';
  o[1] = '\n';
  return o + 2;
}

}  // namespace detail

namespace {

using detail::TCellSpan;

// Appends one cell: a blank, Text padded to |Width| bytes (on the left when
// Width is not negative, on the right otherwise), a blank and a bar.
inline void AppendCell(std::string& Line, std::string_view Text, std::int64_t Width) {
  Line.push_back(' ');
  const auto length = static_cast<std::int64_t>(Text.size());
  if (Width >= 0) {
    if (Width > length) Line.append(static_cast<std::size_t>(Width - length), ' ');
    Line.append(Text);
  } else {
    Line.append(Text);
    if (-Width > length) Line.append(static_cast<std::size_t>(-Width - length), ' ');
  }
  Line.append(" |");
}

// Lines up to this length are formatted straight into the writer's buffer;
// longer ones (values of megabytes) go piece by piece.
constexpr std::int64_t kDirectLineLimit = 1 << 20;

void WriteBlanks(TAtomicFileWriter& Out, std::int64_t Count) {
  static const std::string blanks(64 * 1024, ' ');
  while (Count > 0) {
    const std::size_t n = static_cast<std::size_t>(
        std::min<std::int64_t>(Count, static_cast<std::int64_t>(blanks.size())));
    Out.Write(std::string_view(blanks).substr(0, n));
    Count -= static_cast<std::int64_t>(n);
  }
}

// The same line as FormatRow, for lines too long to lay out in one piece.
void WriteLongRow(std::string_view Line, const std::vector<TCellSpan>& Cells,
                  const std::vector<std::int64_t>& Widths, std::string& Scratch,
                  TAtomicFileWriter& Out) {
  Out.Write("|");
  for (std::size_t j = 0; j < Cells.size(); ++j) {
    const TCellSpan& cell = Cells[j];
    Scratch.clear();
    MimeDecodeAppend(Line.substr(cell.Begin, cell.End - cell.Begin), Scratch);
    for (char& c : Scratch) {
      if (c == '\r' || c == '\n') {
        c = '|';
      } else if (c == '\t') {
        c = ' ';
      }
    }
    const std::int64_t w = Widths[j];
    const auto length = static_cast<std::int64_t>(Scratch.size());
    Out.Write(" ");
    if (w >= 0) {
      WriteBlanks(Out, w - length);
      Out.Write(Scratch);
    } else {
      Out.Write(Scratch);
      WriteBlanks(Out, -w - length);
    }
    Out.Write(" |");
  }
  Out.Write("\r\n");
}

// Writes the report. The rows are split and decoded here rather than through
// SetPosition and Value, twice as the reader would (once to measure, once to
// write), but without keeping the decoded values: the measuring pass needs only
// each cell's decoded length, which its symbol count gives, and decodes a cell
// only while its column may still be digits only. A malformed row is handed to
// the reader, whose SetPosition reports and aborts exactly as it always does.
void WriteReport(TCsvData& Reader, const std::string& InputPath, TAtomicFileWriter& Out) {
  const std::int32_t sectionCount = Reader.SectionCount();
  std::string line = "Formatted file \"" + InputPath + "\"";
  Out.Write(line);
  Out.Write("\r\n\r\n\r\nFound " + std::to_string(sectionCount) + " sections\r\n\r\n");

  std::vector<std::int64_t> width;
  std::vector<char> digits;
  std::vector<TCellSpan> cells;
  std::string rule;
  std::string scratch;
  for (std::int32_t i = 0; i < sectionCount; ++i) {
    Reader.SelectSection(Reader.SectionName(i));
    const std::int32_t columns = Reader.ColumnCount();
    const std::int32_t rows = Reader.RowCount();
    line.assign("Section - \"");
    line.append(Reader.CurrentSection());
    line.append("\"   Columns: ");
    line.append(std::to_string(columns));
    line.append(", Rows: ");
    line.append(std::to_string(rows));
    line.append("\r\n");
    Out.Write(line);

    const auto columnCount = static_cast<std::size_t>(columns);
    width.assign(columnCount, 0);
    digits.assign(columnCount, 1);
    for (std::int32_t j = 0; j < columns; ++j) {
      width[static_cast<std::size_t>(j)] = static_cast<std::int64_t>(Reader.ColumnName(j).size());
    }
    for (std::int32_t r = 0; r < rows; ++r) {
      const std::string_view text = Reader.RowText(r);
      detail::ScanCells(text, cells);
      if (cells.size() != columnCount) {
        Reader.SetPosition(r);  // reports the row and aborts
        throw EAssertionFailed("malformed row " + std::to_string(r) + " was not refused");
      }
      for (std::size_t k = 0; k < columnCount; ++k) {
        const TCellSpan& cell = cells[k];
        const auto length = static_cast<std::int64_t>(MimeLengthOfSymbols(cell.Symbols));
        if (length > width[k]) width[k] = length;
        if (digits[k]) {
          scratch.clear();
          MimeDecodeAppend(text.substr(cell.Begin, cell.End - cell.Begin), scratch);
          digits[k] = IsDigits(scratch);
        }
      }
    }
    std::int64_t tableWidth = 1;
    for (std::size_t k = 0; k < columnCount; ++k) {
      tableWidth += width[k] + 3;
      if (!digits[k]) width[k] = -width[k];
    }
    rule.assign(static_cast<std::size_t>(tableWidth), '-');
    rule.append("\r\n");

    line.assign("|");
    for (std::int32_t j = 0; j < columns; ++j) {
      AppendCell(line, Reader.ColumnName(j), width[static_cast<std::size_t>(j)]);
    }
    line.append("\r\n");
    Out.Write(rule);
    Out.Write(line);
    Out.Write(rule);

    const std::int64_t lineLength = tableWidth + 2;
    for (std::int32_t r = 0; r < rows; ++r) {
      const std::string_view text = Reader.RowText(r);
      detail::ScanCells(text, cells);
      if (lineLength <= kDirectLineLimit) {
        const auto n = static_cast<std::size_t>(lineLength);
        detail::FormatRow(text, cells.data(), width.data(), columnCount, Out.Reserve(n));
        Out.Advance(n);
      } else {
        WriteLongRow(text, cells, width, scratch, Out);
      }
    }
    Out.Write(rule);
    Out.Write("\r\n");
  }
}

}  // namespace

TConvertOutcome ConvertFileWithSectionsToFormattedFile(const std::string& InputPath,
                                                       const std::string& OutputPath) {
  TConvertOutcome outcome;
  try {
    TLineList lines;
    lines.LoadFromFile(InputPath);
    TCsvData reader(lines);
    TAtomicFileWriter out(OutputPath);
    WriteReport(reader, InputPath, out);
    out.Commit();
    return outcome;
  } catch (const EAbort& e) {
    outcome.Error = InputPath + ": " + e.Message();
  } catch (const Exception& e) {
    outcome.Error = e.Message();
  } catch (const std::bad_alloc&) {
    outcome.Error = InputPath + ": out of memory";
  } catch (const std::exception& e) {
    outcome.Error = InputPath + ": " + e.what();
  } catch (...) {
    outcome.Error = InputPath + ": conversion failed";
  }
  Log("Failed to ConvertFileWithSectionsToFormattedFile", 0, 0);
  outcome.Succeeded = false;
  return outcome;
}

}  // namespace quorvix
