#include "CsvData.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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
  LastNamed_ = Index;
  return Sections[Index];
}

void TCsvData::ReadSections() {
  if (SectionsRead) return;
  Sections.Clear();
  // The lookup of names by their first section line is built in the same
  // pass, unless a selection has built it already.
  const bool buildLookup = !SectionLinesBuilt_;
  SectionFirst_.clear();
  enum class State { Seeking, Header, Rows };
  State state = State::Seeking;
  std::string_view name;
  const std::int32_t count = Lines.Count();
  for (std::int32_t i = 0; i < count; ++i) {
    const std::string_view line = Lines[i];
    const bool sectionLine = IsSectionLine(line);
    if (buildLookup && sectionLine) {
      SectionLines_.try_emplace(SectionNameOf(line), TSectionLine{i, -2});
    }
    switch (state) {
      case State::Seeking:
        if (sectionLine) {
          name = SectionNameOf(line);
          state = State::Header;
        }
        break;
      case State::Header:
        Sections.Add(std::string(name));
        // Looked up now, while the name was just seen.
        SectionFirst_.push_back(&SectionLines_.find(name)->second);
        state = State::Rows;
        break;
      case State::Rows:
        if (line.empty()) state = State::Seeking;
        break;
    }
  }
  SectionLinesBuilt_ = true;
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
  TSectionLine* first = nullptr;
  // Selecting the name the index gave last is the usual call; its place is
  // known without a search.
  if (LastNamed_ >= 0 && Sections[LastNamed_] == CurrentSection_) {
    first = SectionFirst_[static_cast<std::size_t>(LastNamed_)];
  } else {
    const auto found = SectionLines_.find(std::string_view(CurrentSection_));
    if (found == SectionLines_.end()) return false;
    first = &found->second;
  }
  TSectionLine& section = *first;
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
    throw ERangeError("Invalid position (Current - " + std::to_string(Position) + ", Requested - " +
                      std::to_string(Index) + ", Count - " + std::to_string(RowCount_) + ")");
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
    try {
      WriteStdOut("fuck\r\n");
    } catch (const EInOutError&) {
      // A closed standard output must not hide the reason, which follows.
    }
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
// unquoted cell (the blanks, bytes 1 to 32, and the comma).
constexpr unsigned char kSymbol = 1;
constexpr unsigned char kStop = 2;

constexpr std::array<unsigned char, 256> MakeCellClasses() {
  std::array<unsigned char, 256> t{};
  for (int c = 1; c <= 32; ++c) t[c] = kStop;
  t[','] = kStop;
  for (int c = 'A'; c <= 'Z'; ++c) t[c] = kSymbol;
  for (int c = 'a'; c <= 'z'; ++c) t[c] = kSymbol;
  for (int c = '0'; c <= '9'; ++c) t[c] = kSymbol;
  t['+'] = kSymbol;
  t['/'] = kSymbol;
  return t;
}
constexpr std::array<unsigned char, 256> kCellClass = MakeCellClasses();

inline bool IsBlank(unsigned char c) {
  return c >= 1 && c <= 32;
}

// Inside data lines CR and LF show as a bar and TAB as a blank.
inline char Shown(char c) noexcept {
  return c == '\r' || c == '\n' ? '|' : c == '\t' ? ' ' : c;
}

// The decoder's tables, one per place in a group of four: the symbol's six
// bits already shifted into place, or a bit above the 24 data bits for a byte
// outside the alphabet.
constexpr std::uint32_t kNotSymbol = 1u << 24;
constexpr std::array<std::uint32_t, 256> MakeShifted(int Shift) {
  std::array<std::uint32_t, 256> t{};
  for (int c = 0; c < 256; ++c) {
    int v = -1;
    if (c >= 'A' && c <= 'Z') v = c - 'A';
    if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
    if (c >= '0' && c <= '9') v = c - '0' + 52;
    if (c == '+') v = 62;
    if (c == '/') v = 63;
    t[c] = v < 0 ? kNotSymbol : static_cast<std::uint32_t>(v) << Shift;
  }
  return t;
}
constexpr std::array<std::uint32_t, 256> kAt0 = MakeShifted(18);
constexpr std::array<std::uint32_t, 256> kAt1 = MakeShifted(12);
constexpr std::array<std::uint32_t, 256> kAt2 = MakeShifted(6);
constexpr std::array<std::uint32_t, 256> kAt3 = MakeShifted(0);

// Decodes a cell straight into a data line, showing CR, LF and TAB as the
// report does. Writes MimeDecodedLength bytes and may overwrite the one byte
// after them.
inline char* DecodeShown(std::string_view Encoded, char* Out) noexcept {
  const auto* src = reinterpret_cast<const unsigned char*>(Encoded.data());
  const auto* const end = src + Encoded.size();
  char* dst = Out;
  while (end - src >= 4) {
    const std::uint32_t v = kAt0[src[0]] | kAt1[src[1]] | kAt2[src[2]] | kAt3[src[3]];
    if (v & kNotSymbol) break;
    // The three bytes in file order, and a fourth that cannot count as small.
    const unsigned char bytes[4] = {static_cast<unsigned char>(v >> 16),
                                    static_cast<unsigned char>(v >> 8),
                                    static_cast<unsigned char>(v), 0xFF};
    std::uint32_t word;
    std::memcpy(&word, bytes, 4);
    // Any byte below 14 (CR is 13) may need showing differently.
    if ((word - 0x0E0E0E0Eu) & ~word & 0x80808080u) {
      dst[0] = Shown(static_cast<char>(bytes[0]));
      dst[1] = Shown(static_cast<char>(bytes[1]));
      dst[2] = Shown(static_cast<char>(bytes[2]));
    } else {
      std::memcpy(dst, bytes, 4);
    }
    dst += 3;
    src += 4;
  }
  // A last group padded the usual way: "xy==" or "xyz=".
  if (end - src == 4 && src[3] == '=') {
    const std::uint32_t v = kAt0[src[0]] | kAt1[src[1]];
    if (src[2] == '=' && !(v & kNotSymbol)) {
      *dst = Shown(static_cast<char>(v >> 16));
      return dst + 1;
    }
    const std::uint32_t w = v | kAt2[src[2]];
    if (!(w & kNotSymbol)) {
      dst[0] = Shown(static_cast<char>(w >> 16));
      dst[1] = Shown(static_cast<char>(w >> 8));
      return dst + 2;
    }
  }
  // The rest, skipping what is not in the alphabet.
  std::uint32_t acc = 0;
  int count = 0;
  for (; src < end; ++src) {
    const std::uint32_t v = kAt3[*src];
    if (v & kNotSymbol) continue;
    acc = acc << 6 | v;
    if (++count == 4) {
      dst[0] = Shown(static_cast<char>(acc >> 16));
      dst[1] = Shown(static_cast<char>(acc >> 8));
      dst[2] = Shown(static_cast<char>(acc));
      dst += 3;
      acc = 0;
      count = 0;
    }
  }
  if (count == 3) {
    dst[0] = Shown(static_cast<char>(acc >> 10));
    dst[1] = Shown(static_cast<char>(acc >> 2));
    dst += 2;
  } else if (count == 2) {
    dst[0] = Shown(static_cast<char>(acc >> 4));
    dst += 1;
  }
  return dst;
}

// Blanks up to Count: a short run as one sixteen-byte store, which may
// overwrite bytes after the run.
inline char* PutBlanks(char* Out, std::size_t Count) noexcept {
  if (Count <= 16) {
    std::memcpy(Out, "                ", 16);
  } else {
    std::memset(Out, ' ', Count);
  }
  return Out + Count;
}

#if defined(__SSE2__)
// A line without blanks, control bytes or quotes (the usual data row) splits
// at every comma and nowhere else. Scans it sixteen bytes at a time; returns
// false, leaving Cells unfinished, at the first byte that needs the full
// rules.
bool ScanPlainCells(std::string_view Line, std::vector<TCellSpan>& Cells) {
  const char* const s = Line.data();
  const std::size_t n = Line.size();
  const __m128i blankMax = _mm_set1_epi8(32);
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i comma = _mm_set1_epi8(',');
  const __m128i plus = _mm_set1_epi8('+');
  const __m128i slash = _mm_set1_epi8('/');
  const __m128i upperA = _mm_set1_epi8('A');
  const __m128i lowerA = _mm_set1_epi8('a');
  const __m128i zero = _mm_set1_epi8('0');
  const __m128i max25 = _mm_set1_epi8(25);
  const __m128i max9 = _mm_set1_epi8(9);
  const auto inRange = [](__m128i v, __m128i max) {
    return _mm_cmpeq_epi8(_mm_min_epu8(v, max), v);
  };
  std::size_t begin = 0;
  std::size_t others = 0;  // bytes of the current cell that are not symbols
  // The sixteen bytes from Base, of which only those whose bits are in Keep
  // have not been seen yet.
  const auto window = [&](std::size_t Base, unsigned Keep) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + Base));
    const __m128i special = _mm_or_si128(inRange(x, blankMax), _mm_cmpeq_epi8(x, quote));
    if (static_cast<unsigned>(_mm_movemask_epi8(special)) & Keep) return false;
    const __m128i symbol =
        _mm_or_si128(_mm_or_si128(inRange(_mm_sub_epi8(x, upperA), max25),
                                  inRange(_mm_sub_epi8(x, lowerA), max25)),
                     _mm_or_si128(inRange(_mm_sub_epi8(x, zero), max9),
                                  _mm_or_si128(_mm_cmpeq_epi8(x, plus), _mm_cmpeq_epi8(x, slash))));
    unsigned commas = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, comma))) & Keep;
    // Commas are not symbols either; they are taken out below.
    unsigned rest = ~static_cast<unsigned>(_mm_movemask_epi8(symbol)) & Keep;
    while (commas) {
      const unsigned at = static_cast<unsigned>(__builtin_ctz(commas));
      const unsigned before = rest & ((1u << at) - 1);
      for (unsigned m = before; m; m &= m - 1) ++others;
      const std::size_t end = Base + at;
      Cells.push_back(TCellSpan{begin, end, end - begin - others});
      others = 0;
      begin = end + 1;
      rest &= ~((2u << at) - 1);
      commas &= commas - 1;
    }
    for (unsigned m = rest; m; m &= m - 1) ++others;
    return true;
  };
  std::size_t p = 0;
  for (; p + 16 <= n; p += 16) {
    if (!window(p, 0xFFFFu)) return false;
  }
  // The last few bytes of a line of sixteen or more: the last sixteen again,
  // keeping only the unseen ones.
  if (p < n && n >= 16) {
    if (!window(n - 16, (0xFFFFu << (p - (n - 16))) & 0xFFFFu)) return false;
    p = n;
  }
  for (; p < n; ++p) {
    const auto c = static_cast<unsigned char>(s[p]);
    if (c <= 32 || c == '"') return false;
    if (c == ',') {
      Cells.push_back(TCellSpan{begin, p, p - begin - others});
      others = 0;
      begin = p + 1;
    } else {
      others += !(kCellClass[c] & kSymbol);
    }
  }
  Cells.push_back(TCellSpan{begin, n, n - begin - others});
  return true;
}
#endif

}  // namespace

void ScanCells(std::string_view Line, std::vector<TCellSpan>& Cells) {
  Cells.clear();
#if defined(__SSE2__)
  if (!Line.empty()) {
    if (ScanPlainCells(Line, Cells)) return;
    Cells.clear();
  }
#endif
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

namespace {

// The data line of FormatRow, over any record of a cell's place and symbols.
template <typename TCell>
inline char* FormatCells(std::string_view Line, const TCell* Cells, const std::int64_t* Widths,
                         std::size_t Columns, char* Out) noexcept {
  char* o = Out;
  *o++ = '|';
  for (std::size_t j = 0; j < Columns; ++j) {
    const TCell& cell = Cells[j];
    const std::string_view text = Line.substr(cell.Begin, cell.End - cell.Begin);
    const auto length = static_cast<std::int64_t>(MimeLengthOfSymbols(cell.Symbols));
    const std::int64_t w = Widths[j];
    *o++ = ' ';
    if (w >= 0) {
      if (w > length) o = PutBlanks(o, static_cast<std::size_t>(w - length));
      o = DecodeShown(text, o);
    } else {
      o = DecodeShown(text, o);
      if (-w > length) o = PutBlanks(o, static_cast<std::size_t>(-w - length));
    }
    o[0] = ' ';
    o[1] = '|';
    o += 2;
  }
  o[0] = '\r';
  o[1] = '\n';
  return o + 2;
}

}  // namespace

char* FormatRow(std::string_view Line, const TCellSpan* Cells, const std::int64_t* Widths,
                std::size_t Columns, char* Out) noexcept {
  return FormatCells(Line, Cells, Widths, Columns, Out);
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

// A cell as the measuring pass keeps it for the writing pass.
struct TKeptCell {
  std::uint32_t Begin;
  std::uint32_t End;
  std::uint32_t Symbols;
};
// At most this many cells of a section are kept (12 MiB); a larger section is
// split again in the writing pass.
constexpr std::uint64_t kKeptCellLimit = 1 << 20;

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
// SetPosition and Value, and no decoded value is kept: the measuring pass needs
// only each cell's decoded length, which its symbol count gives, and decodes a
// cell only while its column may still be digits only; the writing pass
// decodes each cell straight into the writer's buffer, from the cells the
// measuring pass kept or from the row split again. A malformed row is handed
// to the reader, whose SetPosition reports and aborts exactly as it always
// does, so the first malformed row in file order is the one reported.
void WriteReport(TCsvData& Reader, const std::string& InputPath, TAtomicFileWriter& Out) {
  const std::int32_t sectionCount = Reader.SectionCount();
  std::string line = "Formatted file \"" + InputPath + "\"";
  Out.Write(line);
  Out.Write("\r\n\r\n\r\nFound " + std::to_string(sectionCount) + " sections\r\n\r\n");

  std::vector<std::int64_t> width;
  std::vector<char> digits;
  std::vector<TCellSpan> cells;
  std::vector<TKeptCell> kept;
  char small[64];  // a short cell decoded for the digit test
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
    // The measuring pass keeps the cells it finds, when they are few enough,
    // so that the writing pass need not split the rows again.
    bool keepCells = static_cast<std::uint64_t>(rows) * columnCount <= kKeptCellLimit;
    if (keepCells) kept.resize(static_cast<std::size_t>(rows) * columnCount);
    for (std::int32_t r = 0; r < rows; ++r) {
      const std::string_view text = Reader.RowText(r);
      detail::ScanCells(text, cells);
      if (cells.size() != columnCount) {
        Reader.SetPosition(r);  // reports the row and aborts
        throw EAssertionFailed("malformed row " + std::to_string(r) + " was not refused");
      }
      if (keepCells) {
        if (text.size() > UINT32_MAX) {
          keepCells = false;
        } else {
          TKeptCell* k = kept.data() + static_cast<std::size_t>(r) * columnCount;
          for (const TCellSpan& cell : cells) {
            *k++ = TKeptCell{static_cast<std::uint32_t>(cell.Begin),
                             static_cast<std::uint32_t>(cell.End),
                             static_cast<std::uint32_t>(cell.Symbols)};
          }
        }
      }
      for (std::size_t k = 0; k < columnCount; ++k) {
        const TCellSpan& cell = cells[k];
        const auto length = static_cast<std::int64_t>(MimeLengthOfSymbols(cell.Symbols));
        if (length > width[k]) width[k] = length;
        if (digits[k]) {
          const std::string_view encoded = text.substr(cell.Begin, cell.End - cell.Begin);
          if (length <= static_cast<std::int64_t>(sizeof small)) {
            const char* const end = MimeDecodeTo(encoded, small);
            digits[k] = IsDigits(std::string_view(small, static_cast<std::size_t>(end - small)));
          } else {
            scratch.clear();
            MimeDecodeAppend(encoded, scratch);
            digits[k] = IsDigits(scratch);
          }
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
      const TKeptCell* const k =
          keepCells ? kept.data() + static_cast<std::size_t>(r) * columnCount : nullptr;
      if (lineLength <= kDirectLineLimit) {
        const auto n = static_cast<std::size_t>(lineLength);
        char* const room = Out.Reserve(n + detail::kFormatSlack);
        if (k) {
          detail::FormatCells(text, k, width.data(), columnCount, room);
        } else {
          detail::ScanCells(text, cells);
          detail::FormatCells(text, cells.data(), width.data(), columnCount, room);
        }
        Out.Advance(n);
      } else {
        if (k) {
          cells.resize(columnCount);
          for (std::size_t j = 0; j < columnCount; ++j) {
            cells[j] = TCellSpan{k[j].Begin, k[j].End, k[j].Symbols};
          }
        } else {
          detail::ScanCells(text, cells);
        }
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
