#include "CsvData.h"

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

namespace {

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

// Inside data lines CR and LF show as a bar and TAB as a blank.
inline void ReplaceControls(char* Begin, char* End) {
  for (char* p = Begin; p != End; ++p) {
    const char c = *p;
    if (c == '\r' || c == '\n') {
      *p = '|';
    } else if (c == '\t') {
      *p = ' ';
    }
  }
}

void WriteReport(TCsvData& Reader, const std::string& InputPath, TAtomicFileWriter& Out) {
  const std::int32_t sectionCount = Reader.SectionCount();
  std::string line = "Formatted file \"" + InputPath + "\"";
  Out.Write(line);
  Out.Write("\r\n\r\n\r\nFound " + std::to_string(sectionCount) + " sections\r\n\r\n");

  std::vector<std::int64_t> width;
  std::vector<char> digits;
  std::string rule;
  for (std::int32_t i = 0; i < sectionCount; ++i) {
    Reader.SelectSection(Reader.SectionName(i));
    const std::int32_t columns = Reader.ColumnCount();
    const std::int32_t rows = Reader.RowCount();
    Out.Write("Section - \"" + Reader.CurrentSection() + "\"   Columns: " +
              std::to_string(columns) + ", Rows: " + std::to_string(rows) + "\r\n");

    width.assign(static_cast<std::size_t>(columns), 0);
    digits.assign(static_cast<std::size_t>(columns), 1);
    for (std::int32_t j = 0; j < columns; ++j) {
      width[static_cast<std::size_t>(j)] = static_cast<std::int64_t>(Reader.ColumnName(j).size());
    }
    for (std::int32_t r = 0; r < rows; ++r) {
      Reader.SetPosition(r);
      for (std::int32_t j = 0; j < columns; ++j) {
        const std::string& v = Reader.Value(j);
        const auto k = static_cast<std::size_t>(j);
        if (static_cast<std::int64_t>(v.size()) > width[k]) width[k] = static_cast<std::int64_t>(v.size());
        if (digits[k]) digits[k] = IsDigits(v);
      }
    }
    std::int64_t tableWidth = 1;
    for (std::size_t k = 0; k < width.size(); ++k) {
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

    for (std::int32_t r = 0; r < rows; ++r) {
      Reader.SetPosition(r);
      line.assign("|");
      for (std::int32_t j = 0; j < columns; ++j) {
        AppendCell(line, Reader.Value(j), width[static_cast<std::size_t>(j)]);
      }
      ReplaceControls(line.data(), line.data() + line.size());
      line.append("\r\n");
      Out.Write(line);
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
