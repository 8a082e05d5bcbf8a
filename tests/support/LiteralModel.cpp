/*
 * Turns the bytes of a section file into the report text in memory, one plain step at a time.
 * Convert splits the bytes into lines, has TReader list the sections, then selects each by name
 * and walks its rows twice: once to measure the columns, once to write them. TReader keeps the
 * selected section's header and one decoded row at a time, so a section must be selected before
 * its rows are read, and each ReadRow replaces the row before. A malformed row throws TAbort,
 * which ends the whole conversion without a report.
 */
#include "LiteralModel.h"

#include <cstdint>
#include <vector>

namespace quorvix::model {

namespace {

const std::string kPrefix = "#Section - ";

// Bytes to lines: CR LF, CR and LF each end a line; the first NUL ends the
// text; a line end at the very end adds no empty line.
std::vector<std::string> SplitLines(const std::string& Bytes) {
  std::string text = Bytes;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\0') {
      text.resize(i);
      break;
    }
  }
  std::vector<std::string> lines;
  std::string current;
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '\r') {
      lines.push_back(current);
      current.clear();
      ++i;
      // CR LF counts as one line end, while LF CR counts as two: "a\r\n\nb" gives "a", "" and "b".
      if (i < text.size() && text[i] == '\n') ++i;
    } else if (c == '\n') {
      lines.push_back(current);
      current.clear();
      ++i;
    } else {
      current.push_back(c);
      ++i;
    }
  }
  if (!current.empty()) lines.push_back(current);
  return lines;
}

bool IsBlank(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u >= 1 && u <= 32;
}

// The comma-text rules, one by one.
std::vector<std::string> SplitFields(const std::string& Line) {
  std::vector<std::string> fields;
  std::size_t p = 0;
  const std::size_t n = Line.size();
  while (p < n && IsBlank(Line[p])) ++p;  // rule 1
  while (p < n) {
    std::string field;
    if (Line[p] == '"') {  // rule 2
      ++p;
      // A doubled quote stands for one quote, so "x""y" gives x"y. Blanks and commas are plain
      // text in here, and a quote left open runs to the end of the line.
      while (p < n) {
        if (Line[p] == '"') {
          if (p + 1 < n && Line[p + 1] == '"') {
            field.push_back('"');
            p += 2;
          } else {
            ++p;  // closing quote
            break;
          }
        } else {
          field.push_back(Line[p]);
          ++p;
        }
      }
    } else {  // rule 3
      // A quote that isn't the first character of the field is kept as text.
      while (p < n && !IsBlank(Line[p]) && Line[p] != ',') {
        field.push_back(Line[p]);
        ++p;
      }
    }
    fields.push_back(field);
    while (p < n && IsBlank(Line[p])) ++p;  // rule 4
    if (p < n && Line[p] == ',') {
      // A comma as the very last character adds an empty field, so "a," gives two. With blanks
      // after that comma the test fails, and "a, " gives just "a".
      if (p + 1 == n) fields.push_back("");
      ++p;
      while (p < n && IsBlank(Line[p])) ++p;
    }
    // rule 5: anything else starts the next field
  }
  return fields;
}

int SymbolValue(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Characters outside the alphabet, '=' among them, are dropped before grouping, so padding or
// blanks inside a cell don't shift the result. A single symbol left over holds only 6 bits, less
// than a byte, and adds nothing.
std::string Decode(const std::string& Cell) {
  std::vector<int> symbols;
  for (char c : Cell) {
    const int v = SymbolValue(static_cast<unsigned char>(c));
    if (v >= 0) symbols.push_back(v);
  }
  std::string out;
  std::size_t i = 0;
  for (; i + 4 <= symbols.size(); i += 4) {
    const std::uint32_t v = static_cast<std::uint32_t>(symbols[i] << 18 | symbols[i + 1] << 12 |
                                                       symbols[i + 2] << 6 | symbols[i + 3]);
    out.push_back(static_cast<char>(v >> 16 & 0xFF));
    out.push_back(static_cast<char>(v >> 8 & 0xFF));
    out.push_back(static_cast<char>(v & 0xFF));
  }
  const std::size_t rest = symbols.size() - i;
  if (rest == 2) {
    const std::uint32_t v = static_cast<std::uint32_t>(symbols[i] << 6 | symbols[i + 1]);
    out.push_back(static_cast<char>(v >> 4 & 0xFF));
  } else if (rest == 3) {
    // Three symbols hold 18 bits, of which the top 16 are two bytes: "QUI=" gives 16, 20 and 8, v
    // is 66824, and the shifts yield 65 and 66, "AB".
    const std::uint32_t v =
        static_cast<std::uint32_t>(symbols[i] << 12 | symbols[i + 1] << 6 | symbols[i + 2]);
    out.push_back(static_cast<char>(v >> 10 & 0xFF));
    out.push_back(static_cast<char>(v >> 2 & 0xFF));
  }
  return out;
}

// The line must be longer than the prefix, so a section with an empty name isn't recognised.
bool IsSectionLine(const std::string& Line) {
  return Line.size() > kPrefix.size() && Line.compare(0, kPrefix.size(), kPrefix) == 0;
}

// Carries no data: ReadRow stores the reason in the outcome before it throws.
struct TAbort {};

// Holds references to the lines and the outcome, so both must outlive it.
class TReader {
 public:
  explicit TReader(const std::vector<std::string>& FileLines, TModelOutcome& Into)
      : Lines(FileLines), Outcome(Into) {}

  std::vector<std::string> ReadSections() const {
    std::vector<std::string> sections;
    std::size_t i = 0;
    while (i < Lines.size()) {
      std::string name;
      bool haveHeader = false;
      enum { kSeeking, kHeader, kRows } state = kSeeking;
      while (i < Lines.size()) {
        const std::string& line = Lines[i];
        if (state == kSeeking) {
          ++i;
          if (IsSectionLine(line)) {
            name = line.substr(kPrefix.size());
            state = kHeader;
          }
        } else if (state == kHeader) {
          ++i;
          // The line after a section line is the header whatever it holds, even when empty. A
          // section line at the very end of the file has no header and isn't listed.
          haveHeader = true;
          state = kRows;
        } else {
          ++i;
          // Until an empty line comes, everything is a row, including lines that look like section
          // lines.
          if (line.empty()) break;
        }
      }
      if (haveHeader) sections.push_back(name);
    }
    return sections;
  }

  // Rescans from the first line, as the search by name does.
  void SelectSection(const std::string& Name) {
    Current = Name;
    long first = -1, last = -1;
    enum { kSeeking, kHeader, kRows } state = kSeeking;
    for (std::size_t i = 0; i < Lines.size(); ++i) {
      const std::string& line = Lines[i];
      if (state == kSeeking) {
        // Unlike ReadSections, this tests every line until the name matches, rows of other
        // sections included. The first match wins, so a name listed twice selects the same section
        // both times.
        if (IsSectionLine(line) && line.substr(kPrefix.size()) == Name) state = kHeader;
      } else if (state == kHeader) {
        Header = SplitFields(line);
        first = static_cast<long>(i) + 1;
        // Starting at the header's own index makes a section without rows count as 0: with the
        // header at index 1, first is 2 and last is 1. Two rows move last to 3 and the count to 2.
        last = static_cast<long>(i);
        state = kRows;
      } else {
        if (line.empty()) break;
        last = static_cast<long>(i);
      }
    }
    if (last <= 0) throw TAbort{};
    FirstDataLine = first;
    RowCount = last - first + 1;
    // Reading row 0 here means that a malformed first row ends the conversion at the selection.
    // Without rows, Values still holds the row read before.
    if (RowCount > 0) ReadRow(0);
  }

  void ReadRow(long Index) {
    const long lineIndex = FirstDataLine + Index;
    Values = SplitFields(Lines[static_cast<std::size_t>(lineIndex)]);
    // Cells are counted before decoding, against the header of the selected section. The reported
    // line number counts from 1 over the whole file.
    if (Values.size() != Header.size()) {
      Outcome.StdOut += "fuck\r\n";
      Outcome.BadRow = "section \"" + Current + "\", line " + std::to_string(lineIndex + 1) + ": " +
                       std::to_string(Values.size()) + (Values.size() == 1 ? " cell" : " cells") +
                       ", expected " + std::to_string(Header.size());
      throw TAbort{};
    }
    for (std::string& v : Values) v = Decode(v);
  }

  const std::vector<std::string>& Lines;
  TModelOutcome& Outcome;
  std::string Current;
  std::vector<std::string> Header;
  std::vector<std::string> Values;
  long FirstDataLine = -1;
  long RowCount = 0;
};

// An empty value is no number, nor is one with a sign or a decimal point.
bool IsDigits(const std::string& S) {
  if (S.empty()) return false;
  for (char c : S) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// " %*s |" with a signed width: negative pads on the right.
std::string Cell(const std::string& Text, long long Width) {
  const long long size = static_cast<long long>(Text.size());
  std::string cell = " ";
  if (Width >= 0) {
    if (Width > size) cell.append(static_cast<std::size_t>(Width - size), ' ');
    cell += Text;
  } else {
    cell += Text;
    if (-Width > size) cell.append(static_cast<std::size_t>(-Width - size), ' ');
  }
  return cell + " |";
}

}  // namespace

TModelOutcome Convert(const std::string& FileBytes, const std::string& InputPath) {
  TModelOutcome outcome;
  const std::vector<std::string> lines = SplitLines(FileBytes);
  TReader reader(lines, outcome);
  std::string report;
  try {
    const std::vector<std::string> sections = reader.ReadSections();
    // InputPath is only printed; no file is opened.
    report += "Formatted file \"" + InputPath + "\"";
    report += "\r\n\r\n\r\nFound " + std::to_string(sections.size()) + " sections\r\n\r\n";
    for (const std::string& name : sections) {
      reader.SelectSection(name);
      const std::size_t columns = reader.Header.size();
      const long rows = reader.RowCount;
      report += "Section - \"" + reader.Current + "\"   Columns: " + std::to_string(columns) +
                ", Rows: " + std::to_string(rows) + "\r\n";
      std::vector<long long> width(columns);
      std::vector<bool> digits(columns, true);
      for (std::size_t j = 0; j < columns; ++j)
        width[j] = static_cast<long long>(reader.Header[j].size());
      for (long r = 0; r < rows; ++r) {
        if (r != 0) reader.ReadRow(r);  // row 0 is current after the selection
        for (std::size_t j = 0; j < columns; ++j) {
          const std::string& v = reader.Values[j];
          if (static_cast<long long>(v.size()) > width[j])
            width[j] = static_cast<long long>(v.size());
          // One value that isn't all digits settles the column for good.
          if (digits[j]) digits[j] = IsDigits(v);
        }
      }
      long long total = 1;
      for (std::size_t j = 0; j < columns; ++j) {
        // Each cell takes its width plus 3 characters and the line opens with one '|', so widths 2
        // and 5 give a rule of 14. The sum needs the width before its sign is turned.
        total += width[j] + 3;
        // A negative width makes Cell align left; columns of digits stay on the right.
        if (!digits[j]) width[j] = -width[j];
      }
      const std::string rule = std::string(static_cast<std::size_t>(total), '-') + "\r\n";
      std::string header = "|";
      for (std::size_t j = 0; j < columns; ++j) header += Cell(reader.Header[j], width[j]);
      header += "\r\n";
      report += rule + header + rule;
      for (long r = 0; r < rows; ++r) {
        reader.ReadRow(r);
        std::string line = "|";
        for (std::size_t j = 0; j < columns; ++j) line += Cell(reader.Values[j], width[j]);
        // Each replacement is one character for one, so the columns stay aligned; a CR LF inside a
        // value shows as "||". The row's own line end is added afterwards and stays intact.
        for (char& c : line) {
          if (c == '\r') c = '|';
        }
        for (char& c : line) {
          if (c == '\n') c = '|';
        }
        for (char& c : line) {
          if (c == '\t') c = ' ';
        }
        report += line + "\r\n";
      }
      report += rule + "\r\n";
    }
  } catch (const TAbort&) {
    // The partly built report is dropped, and the outcome keeps just what ReadRow recorded.
    return outcome;
  }
  outcome.Succeeded = true;
  outcome.Report = report;
  return outcome;
}

}  // namespace quorvix::model

namespace quorvix::model {

// The model's own pieces, for the fuzz targets of the splitter and decoder.
std::vector<std::string> SplitCommaFields(const std::string& Line) {
  return SplitFields(Line);
}
std::string DecodeCell(const std::string& Cell) {
  return Decode(Cell);
}

}  // namespace quorvix::model
