#include <gtest/gtest.h>

#include "Base64.h"
#include "CsvData.h"
#include "SysUtils.h"
#include "TestFiles.h"

namespace quorvix {
namespace {

// A reader over the given text, the lines kept alive beside it.
struct Reader {
  explicit Reader(std::string text) : Lines(std::move(text)), Data(Lines) {}
  TLineList Lines;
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
  for (const IndexCase& c : cases) {
    Reader r(c.Text);
    EXPECT_EQ(c.Sections, SectionList(r.Data)) << c.Text;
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
    EXPECT_EQ("section \"S\", line 4: 1 cells, expected 2", e.Message());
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

// The conversion's own splitter must cut every line exactly where the
// reader's does, on its sixteen-bytes-a-step path (long lines without blanks
// or quotes) as on the general one, and count the symbols of each cell.
TEST(ScanCells, SplitsLikeTheReaderAndCountsSymbols) {
  const std::string lines[] = {
      "a,b",
      "a , b",
      "a b",
      "a,",
      "a, ",
      ",a",
      ",,",
      "\"a b\",c",
      "\"a\"\"b\"",
      "\"ab\"cd,ef",
      "ab\"cd\"",
      "\"abc",
      "\"\"",
      " \t lead",
      "x,\x01y",
      "QXBwbGU=,MTIwMA==,cmlwZQlzb2Z0,QUJD,,QQ==QQ==,====,-_.\xC3\xFF,Zm9vYmFy",
      "QXBwbGU=,MTIwMA==,cmlwZQlzb2Z0,QUJDREVGR0hJSktMTU5PUFFS,",
      ",QXBwbGU=MTIwMA==cmlwZQlzb2Z0QUJDREVGR0hJSktMTU5PUFFSxyz",
      "QXBwbGU=,MTIwMA==,cmlwZQlzb2Z0 ,QUJD",                 // a blank after the SIMD blocks
      "QXBwbGU=,MTIwMA==,\"cmlwZQlz\",b2Z0QUJDREVGR0hJSktM",  // a quote inside them
      "QXBwbGU=,MTIwMA==,cmlwZQlzb2Z0,QUJD\"x",
      std::string(40, ',') + "QQ",
      std::string("QUJD\0QUJD,QUJDQUJDQUJDQUJD", 26),
  };
  std::vector<TFieldSpan> fields;
  std::vector<detail::TCellSpan> cells;
  for (const std::string& line : lines) {
    SplitCommaText(line, fields);
    detail::ScanCells(line, cells);
    ASSERT_EQ(fields.size(), cells.size()) << "line: " << line;
    for (std::size_t i = 0; i < fields.size(); ++i) {
      EXPECT_EQ(fields[i].Begin, cells[i].Begin) << "line: " << line << ", cell " << i;
      EXPECT_EQ(fields[i].End, cells[i].End) << "line: " << line << ", cell " << i;
      const std::string_view raw =
          std::string_view(line).substr(cells[i].Begin, cells[i].End - cells[i].Begin);
      EXPECT_EQ(MimeSymbolCount(raw), cells[i].Symbols) << "line: " << line << ", cell " << i;
    }
  }
}

}  // namespace
}  // namespace quorvix
