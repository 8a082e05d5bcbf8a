#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include "CsvData.h"
#include "CsvDataProbe.h"
#include "MemorySource.h"
#include "SimdPaths.h"
#include "SysUtils.h"
#include "TestFiles.h"

namespace quorvix {
namespace {

using test::TMemorySource;

// A reader over the given text, the source kept alive beside it. Its buffer is
// smaller than most lines, so that every line crosses a buffer's edge.
struct Reader {
  explicit Reader(std::string text, std::size_t bufferSize = 5)
      : Source(std::move(text), "in.txt"),
        Data(Source, std::numeric_limits<std::int32_t>::max(), bufferSize) {}
  TMemorySource Source;
  TCsvData Data;
};

std::string SectionList(TCsvData& data) {
  std::string out;
  for (std::int32_t i = 0; i < data.SectionCount(); ++i) out += "[" + data.SectionName(i) + "]";
  return out;
}

struct IndexCase {
  std::string Text;
  std::string Sections;
};

TEST(CsvData, IndexesSectionsInFileOrder) {
  const IndexCase cases[] = {
      {"", ""},
      {"no sections here\n", ""},
      {"#Section - A\nx\n\n#Section - B\ny\n", "[A][B]"},
      {"#Section - A\nx\n\n#Section - A\ny\n", "[A][A]"},           // duplicates kept
      {"\xEF\xBB\xBF#Section - A\nx\n", ""},                        // BOM hides it
      {"#section - a\nx\n #Section - b\nx\n#Section - \nx\n", ""},  // case, blank, no name
      {"#Section - A \nx\n", "[A ]"},                          // trailing blank is part of the name
      {"#Section - A\nx\n#Section - B\ny\n\n", "[A]"},         // no empty line: rows of A
      {"#Section - Last", ""},                                 // no header row
      {"#Section - A\n\nrow\n\n#Section - B\nh\n", "[A][B]"},  // empty header row
      {"#Section - #Section - X\nh\n", "[#Section - X]"},
      {"#Section - A\nh\nr\n\n\n\ntext\n#Section - B\nh\n", "[A][B]"},
  };
  for (const std::size_t size : {std::size_t{1}, std::size_t{5}, std::size_t{1} << 20}) {
    for (const IndexCase& c : cases) {
      Reader r(c.Text, size);
      EXPECT_EQ(c.Sections, SectionList(r.Data)) << "buffer " << size << ", text: " << c.Text;
    }
  }
}

TEST(CsvData, SelectsAndDecodesRows) {
  Reader r("#Section - Fruit\nName,Qty\nQXBwbGU=,MTI=\n\"S2l3aQ==\" , Nw==\n\n");
  ASSERT_EQ(1, r.Data.SectionCount());
  r.Data.SelectSection("Fruit");
  EXPECT_EQ("Fruit", r.Data.CurrentSection());
  EXPECT_EQ(2, r.Data.ColumnCount());
  EXPECT_EQ(2, r.Data.RowCount());
  EXPECT_EQ("Name", r.Data.ColumnName(0));
  EXPECT_EQ("Qty", r.Data.ColumnName(1));
  EXPECT_EQ("Apple", r.Data.Value(0));  // row 0 is current after selecting
  EXPECT_EQ("12", r.Data.Value(1));
  r.Data.SetPosition(1);
  EXPECT_EQ("Kiwi", r.Data.Value(0));
  EXPECT_EQ("7", r.Data.Value(1));
  EXPECT_THROW(r.Data.Value(2), EStringListError);
  EXPECT_THROW(r.Data.ColumnName(-1), EStringListError);
}

// A header cell's name is its text: quotes undone, blanks around it gone,
// empty cells empty, whether the row's cells stand side by side or not.
TEST(CsvData, ColumnNamesAreTheHeaderCellsTexts) {
  struct NameCase {
    std::string Header;
    std::vector<std::string> Names;
  };
  const NameCase cases[] = {
      {"a,bc,d", {"a", "bc", "d"}},
      {",a,", {"", "a", ""}},
      {",,", {"", "", ""}},
      {"\"A \"\"q\"\"\", b ,,\"\",c,\"x,y\"", {"A \"q\"", "b", "", "", "c", "x,y"}},
      {"a, b", {"a", "b"}},
  };
  for (const NameCase& c : cases) {
    Reader r("#Section - H\n" + c.Header + "\n\n");
    r.Data.SelectSection("H");
    std::vector<std::string> names;
    for (std::int32_t i = 0; i < r.Data.ColumnCount(); ++i) {
      names.emplace_back(r.Data.ColumnName(i));
    }
    EXPECT_EQ(c.Names, names) << c.Header;
  }
}

TEST(CsvData, FirstSectionLineAnywhereWinsForAName) {
  // The second section line stands among the rows of the first section, so
  // the index does not list it, but selecting its name finds it there.
  Reader r(
      "#Section - A\nh\n#Section - B\nQUJD\n\n"
      "#Section - B\nother\n\n");
  EXPECT_EQ("[A][B]", SectionList(r.Data));
  r.Data.SelectSection("B");
  EXPECT_EQ("QUJD", r.Data.ColumnName(0));
  EXPECT_EQ(0, r.Data.RowCount());

  Reader dup("#Section - D\nh\nQQ==\n\n#Section - D\nx,y\n\n");
  dup.Data.SelectSection(dup.Data.SectionName(1));
  EXPECT_EQ(1, dup.Data.ColumnCount());
  EXPECT_EQ("A", dup.Data.Value(0));
}

TEST(CsvData, EdgesOfSectionShape) {
  Reader r(
      "#Section - Blank header\n\n\n"
      "#Section - Blank row\nh\n  \n\n"
      "#Section - Eof header\nh");
  r.Data.SelectSection("Blank header");
  EXPECT_EQ(0, r.Data.ColumnCount());
  EXPECT_EQ(0, r.Data.RowCount());
  r.Data.SelectSection("Eof header");
  EXPECT_EQ(1, r.Data.ColumnCount());
  EXPECT_EQ(0, r.Data.RowCount());
  // A line of blanks is a data row without fields.
  EXPECT_THROW(r.Data.SelectSection("Blank row"), EAbort);
}

TEST(CsvData, UnknownNameAbortsAndKeepsTheSelection) {
  Reader r("#Section - A\nx,y\nQQ==,Qg==\n\n#Section - Tail");
  r.Data.SelectSection("A");
  for (const std::string name : {"B", "", "a", "A ", "Tail"}) {
    EXPECT_THROW(r.Data.SelectSection(name), EAbort) << name;
    EXPECT_EQ(name, r.Data.CurrentSection());
    EXPECT_EQ(2, r.Data.ColumnCount());
    EXPECT_EQ(1, r.Data.RowCount());
    EXPECT_EQ("x", r.Data.ColumnName(0));
  }
}

TEST(CsvData, MalformedRowPrintsTheLineAndAborts) {
  Reader r("#Section - S\na,b\nQQ==,Qg==\nQQ==\n\n");
  r.Data.SelectSection("S");
  testing::internal::CaptureStdout();
  try {
    r.Data.SetPosition(1);
    FAIL() << "no abort";
  } catch (const EAbort& e) {
    EXPECT_EQ("section \"S\", line 4: 1 cell, expected 2", e.Message());
  }
  EXPECT_EQ("fuck\r\n", test::GetCapturedStdoutBytes());
  // The row stays current, so asking for it again reads nothing.
  testing::internal::CaptureStdout();
  EXPECT_NO_THROW(r.Data.SetPosition(1));
  EXPECT_EQ("", test::GetCapturedStdoutBytes());
  EXPECT_EQ("QQ==", r.Data.Value(0)) << "undecoded fields of the bad row";
}

TEST(CsvData, SetPositionRange) {
  Reader r("#Section - S\na\nQQ==\nQg==\n\n#Section - E\na\n");
  r.Data.SetPosition(0);  // before any selection: index 0 does nothing
  EXPECT_THROW(r.Data.SetPosition(1), ERangeError);
  r.Data.SelectSection("S");
  try {
    r.Data.SetPosition(2);
    FAIL() << "no error";
  } catch (const ERangeError& e) {
    EXPECT_EQ("Invalid position (Current - 0, Requested - 2, Count - 2)", e.Message());
  }
  EXPECT_THROW(r.Data.SetPosition(-1), ERangeError);
  EXPECT_EQ("A", r.Data.Value(0));
  EXPECT_THROW(r.Data.SectionName(2), ERangeError);
  EXPECT_THROW(r.Data.SectionName(-1), ERangeError);
  r.Data.SelectSection("E");
  EXPECT_NO_THROW(r.Data.SetPosition(0));
}

// Rows are read in order from the file; going back reads the section again
// from its first row. A row is decoded when its values are first asked for.
TEST(CsvData, WalksRowsForwardAndBack) {
  Reader r("#Section - S\nn\nMA==\nMQ==\nMg==\nMw==\nNA==\n\n#Section - T\nx\nQQ==\n");
  r.Data.SelectSection("S");
  ASSERT_EQ(5, r.Data.RowCount());
  EXPECT_FALSE(TCsvDataProbe::ValuesDecoded(r.Data));
  EXPECT_EQ("0", r.Data.Value(0));
  EXPECT_TRUE(TCsvDataProbe::ValuesDecoded(r.Data));
  for (const std::int32_t row : {0, 1, 2, 3, 4, 2, 0, 4, 3, 3, 1}) {
    r.Data.SetPosition(row);
    EXPECT_EQ(std::to_string(row), r.Data.Value(0)) << "row " << row;
  }
  const TCsvData::TRowCells cells = r.Data.RowCells(2);
  EXPECT_EQ("Mg==", cells.Line);
  EXPECT_EQ(2u, cells.Cells[0].Symbols());
  EXPECT_FALSE(TCsvDataProbe::ValuesDecoded(r.Data));
  EXPECT_EQ("2", r.Data.Value(0));
  EXPECT_THROW(r.Data.RowCells(5), ERangeError);
  r.Data.SelectSection("T");
  EXPECT_EQ("A", r.Data.Value(0));
}

struct ChangeCase {
  const char* What;
  std::function<void(std::string&)> Change;
  bool Noticed;
};

// The index pass and every walk over a section's rows read the file again
// (here with buffers far smaller than the file); a section whose bytes differ
// between readings, or a file that became shorter, fails instead of mixing
// two versions of the input.
TEST(CsvData, InputChangedBetweenReadingsFails) {
  // Section A is longer than the buffers, so that a second walk over it must
  // read its first rows again.
  std::string text = "#Section - A\nh\nQQ==\nQg==\n";
  for (int row = 0; row < 10; ++row) text += "Qw==\n";
  text += "\n#Section - B\nh\nQw==\n";
  const auto replace = [](std::string from, std::string to) {
    return [=](std::string& bytes) { bytes.replace(bytes.find(from), from.size(), to); };
  };
  const ChangeCase cases[] = {
      {"a row's byte", replace("Qg==", "Qh=="), true},
      {"the header row", replace("A\nh", "A\nk"), true},
      {"rows swapped", replace("QQ==\nQg==", "Qg==\nQQ=="), true},
      {"an empty line inside", replace("QQ==\nQg==", "QQ==\n\nQg="), true},
      {"CR LF for LF", replace("QQ==\nQg==\n", "QQ==\r\nQg=="), true},
      {"the file shorter", [](std::string& b) { b.resize(b.find("Qg==") + 2); }, true},
      {"another section", replace("h\nQw==", "h\nRA=="), false},
      {"bytes appended", [](std::string& b) { b += "#Section - C\nh\nQQ==\n"; }, false},
  };
  for (const std::size_t size : {std::size_t{3}, std::size_t{7}}) {
    for (const ChangeCase& c : cases) {
      for (const bool afterFirstWalk : {false, true}) {
        SCOPED_TRACE(std::string(c.What) + ", buffer " + std::to_string(size) +
                     (afterFirstWalk ? ", between the walks" : ", after the index"));
        Reader r(text, size);
        ASSERT_EQ(2, r.Data.SectionCount());
        const auto walk = [&] {
          r.Data.SelectSection("A");
          for (std::int32_t row = 0; row < r.Data.RowCount(); ++row) r.Data.RowCells(row);
        };
        if (afterFirstWalk) walk();
        c.Change(r.Source.Bytes());
        if (c.Noticed) {
          try {
            walk();
            ADD_FAILURE() << "change not noticed";
          } catch (const EInputChanged& e) {
            EXPECT_EQ("input 'in.txt' changed during the conversion", e.Message());
          }
        } else {
          EXPECT_NO_THROW(walk());
        }
      }
    }
  }
}

// The pass over the text measures a run of plain rows many lines at a time;
// a section line among them is still a row of the run and the first line of
// its own name, and a run of rows stops at a row of another kind or at an
// empty line all the same. Rows far longer than the vector blocks, on every
// path.
TEST(CsvData, PlainRowsMeasuredInRunsKeepEveryLineTheirOwn) {
  const std::string row = "QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVo=";  // the alphabet
  std::string text = "#Section - A\nx\n";
  for (int i = 0; i < 20; ++i) text += row + "\n";
  text += "#Section - B\nQUJF\n";  // rows of A; B's section line and header row
  for (int i = 0; i < 20; ++i) text += row + (i == 9 ? "\r\n" : "\n");
  text += "\"MTIzNDU2Nzg5MDEyMzQ1Njc4OTAxMjM0\"\n";  // quoted: the full rules
  for (int i = 0; i < 5; ++i) text += "MA==\n";
  text += "\n#Section - B\nk\nQQ==\n\n#Section - C\nc\n";
  // 21 digits, longer than a short cell's block, among short ones.
  for (int i = 0; i < 30; ++i) text += i == 15 ? "MTIzNDU2Nzg5MDEyMzQ1Njc4OTAx\n" : "MTI=\n";
  for (const TSimd path : test::SimdPaths()) {
    test::TForcedSimd forced(path);
    SCOPED_TRACE(SimdName(path));
    Reader r(text, 1 << 20);
    EXPECT_EQ("[A][B][C]", SectionList(r.Data));
    r.Data.SelectSection("A");
    EXPECT_EQ(48, r.Data.RowCount());
    EXPECT_EQ(26u | TCsvData::kNotDigits, r.Data.Measures().Columns[0]);
    r.Data.SelectSection("B");
    EXPECT_EQ("QUJF", r.Data.ColumnName(0));
    EXPECT_EQ(26, r.Data.RowCount());
    EXPECT_EQ(26u | TCsvData::kNotDigits, r.Data.Measures().Columns[0]);
    r.Data.SelectSection("C");
    EXPECT_EQ(30, r.Data.RowCount());
    EXPECT_EQ(21u, r.Data.Measures().Columns[0]);  // digits only
  }
}

// Bytes still in the buffer are not read again: a file that fits in it is
// read once, and a later change is simply not part of the input.
TEST(CsvData, AFileInTheBufferIsReadOnce) {
  Reader r("#Section - A\nh\nQQ==\nQg==\n\n", 1 << 20);
  ASSERT_EQ(1, r.Data.SectionCount());
  r.Source.Bytes() = "#Section - A\nh\nQw==\nRA==\n\n";
  r.Data.SelectSection("A");
  r.Data.SetPosition(1);
  EXPECT_EQ("B", r.Data.Value(0));
}

struct CountCase {
  const char* Text;
  std::string Error;
};

// Counts are 64-bit inside; one that the 32-bit interface cannot report fails
// with what and where (shown here with a limit of 2 in place of 2^31 - 1).
TEST(CsvData, CountsBeyondTheLimitFailCleanly) {
  const CountCase cases[] = {
      {"#Section - A\nh\n\n#Section - B\nh\n\n#Section - C\nh\n",
       "input 'in.txt': 3 sections, more than 2 can be counted"},
      {"#Section - A\nh\nQQ==\nQQ==\nQQ==\n",
       "input 'in.txt', section \"A\": 3 rows, more than 2 can be counted"},
      {"#Section - A\na,b,c\n",
       "input 'in.txt', section \"A\": 3 columns, more than 2 can be counted"},
  };
  for (const CountCase& c : cases) {
    TMemorySource source(c.Text, "in.txt");
    TCsvData data(source, 2);
    try {
      data.SelectSection("A");
      data.SectionCount();
      ADD_FAILURE() << "no error: " << c.Text;
    } catch (const Exception& e) {
      EXPECT_EQ(c.Error, e.Message());
    }
  }
  TMemorySource fits("#Section - A\na,b\nQQ==,QQ==\nQQ==,QQ==\n\n#Section - B\nh\n", "in.txt");
  TCsvData data(fits, 2);
  EXPECT_EQ(2, data.SectionCount());
  data.SelectSection("A");
  EXPECT_EQ(2, data.RowCount());
}

}  // namespace
}  // namespace quorvix
