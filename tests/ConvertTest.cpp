#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "CsvData.h"
#include "Generate.h"
#include "TestFiles.h"

namespace quorvix {
namespace {

using test::Slurp;
using test::Spit;

class Conversion : public ::testing::Test {
 protected:
  TConvertOutcome Convert(const std::string& content) {
    Spit(In, content);
    return ConvertFileWithSectionsToFormattedFile(In, Out);
  }
  test::TScratchDir Dir;
  std::string In = Dir / "in.txt";
  std::string Out = Dir / "in.fmt.txt";
};

TEST_F(Conversion, EmptyFileGivesHeadingAndZeroCount) {
  ASSERT_TRUE(Convert("").Succeeded);
  EXPECT_EQ("Formatted file \"" + In + "\"\r\n\r\n\r\nFound 0 sections\r\n\r\n", Slurp(Out));
}

TEST_F(Conversion, ValueLongerThanOneMebibyteLandsWhole) {
  std::string big(1536 * 1024 + 7, 'v');
  big[100] = '\r';
  big[101] = '\n';
  big[102] = '\t';
  big[103] = '\0';
  ASSERT_TRUE(Convert("#Section - Big\nv,n\n" + test::EncodeBase64(big) + ",MQ==\n").Succeeded);
  std::string shown = big;
  shown[100] = '|';
  shown[101] = '|';
  shown[102] = ' ';
  const std::size_t w = big.size();
  const std::string rule = std::string(1 + (w + 3) + 4, '-') + "\r\n";
  const std::string expected = "Formatted file \"" + In +
                               "\"\r\n\r\n\r\nFound 1 sections\r\n\r\n"
                               "Section - \"Big\"   Columns: 2, Rows: 1\r\n" +
                               rule + "| v" + std::string(w - 1, ' ') + " | n |\r\n" + rule + "| " +
                               shown + " | 1 |\r\n" + rule + "\r\n";
  const std::string actual = Slurp(Out);
  ASSERT_EQ(expected.size(), actual.size());
  EXPECT_TRUE(expected == actual);
}

TEST_F(Conversion, FailureKeepsTheOldReportAndSaysWhere) {
  Spit(Out, "old report");
  const TConvertOutcome r = Convert(
      "#Section - Good\nh\nQQ==\n\n"
      "#Section - Bad\na,b\nQQ==,QQ==\nQQ==,QQ==,QQ==\n");
  EXPECT_FALSE(r.Succeeded);
  EXPECT_EQ(In + ": section \"Bad\", line 8: 3 cells, expected 2", r.Error);
  EXPECT_EQ("old report", Slurp(Out));
  EXPECT_EQ(2u, Dir.EntryCount()) << "temporary file left behind";
}

TEST_F(Conversion, OnlyTheFirstSectionOfANameIsRead) {
  // The second "S" is never selected, so its malformed row does no harm;
  // both index entries show the first section.
  ASSERT_TRUE(Convert("#Section - S\nh\nQQ==\n\n#Section - S\nh\nQQ==,QQ==\n").Succeeded);
  const std::string block =
      "Section - \"S\"   Columns: 1, Rows: 1\r\n-----\r\n| h |\r\n-----\r\n| A |\r\n-----\r\n\r\n";
  EXPECT_EQ("Formatted file \"" + In + "\"\r\n\r\n\r\nFound 2 sections\r\n\r\n" + block + block,
            Slurp(Out));
}

TEST_F(Conversion, UnreadableInputAndUnwritableReportAreFailures) {
  const TConvertOutcome missing =
      ConvertFileWithSectionsToFormattedFile(Dir / "missing.txt", Dir / "missing.fmt.txt");
  EXPECT_FALSE(missing.Succeeded);
  EXPECT_NE(std::string::npos, missing.Error.find("missing.txt"));
  EXPECT_EQ(0u, Dir.EntryCount());

  Spit(In, "#Section - A\nh\n");
  const TConvertOutcome unwritable =
      ConvertFileWithSectionsToFormattedFile(In, Dir / "no-such-dir/in.fmt.txt");
  EXPECT_FALSE(unwritable.Succeeded);
  EXPECT_NE(std::string::npos, unwritable.Error.find("no-such-dir"));
}

TEST_F(Conversion, ReplacesAnExistingReportWhole) {
  Spit(Out, std::string(10000, 'o'));
  ASSERT_TRUE(Convert("").Succeeded);
  EXPECT_EQ("Formatted file \"" + In + "\"\r\n\r\n\r\nFound 0 sections\r\n\r\n", Slurp(Out));
}

// A source that gives other bytes once the conversion reads a part of it a
// second time.
class TChangingSource final : public TByteSource {
 public:
  TChangingSource(std::string First, std::string Then)
      : First_(std::move(First)), Then_(std::move(Then)) {}
  const std::string& Name() const noexcept override { return Name_; }
  std::uint64_t Size() const noexcept override { return First_.size(); }
  std::size_t ReadAt(std::uint64_t Offset, char* Buffer, std::size_t Count) override {
    if (Offset < Highest_) Again_ = true;
    Highest_ = std::max(Highest_, Offset);
    const std::string& bytes = Again_ ? Then_ : First_;
    if (Offset >= bytes.size()) return 0;
    const auto at = static_cast<std::size_t>(Offset);  // below a size, so it fits
    const std::size_t n = std::min(Count, bytes.size() - at);
    std::memcpy(Buffer, bytes.data() + at, n);
    return n;
  }

 private:
  std::string First_, Then_;
  std::string Name_ = "in.txt";
  std::uint64_t Highest_ = 0;
  bool Again_ = false;
};

// Sections larger than the read buffer are read again for each pass; bytes
// that differ from the first reading fail the conversion, and no report of
// two versions is written.
TEST_F(Conversion, InputChangedDuringTheConversionFailsAndKeepsTheOldReport) {
  std::string first;
  for (const char* name : {"A", "B"}) {
    first += std::string("#Section - ") + name + "\nn,v\n";
    for (int row = 0; row < 200000; ++row) first += "MTI=,QUJD\n";
    first += "\n";
  }
  const std::size_t rowA = first.find("MTI=");
  const std::size_t rowB = first.find("MTI=", first.find("#Section - B"));
  const auto changed = [&](std::size_t At, const char* Bytes) {
    std::string then = first;
    then.replace(At, 4, Bytes);
    return then;
  };
  const std::string cases[] = {
      changed(rowA, "MTM="),               // a value in the first section
      changed(rowB + 500000, "QUJE"),      // one in the second
      first.substr(0, first.size() / 2),   // the file cut short
      changed(rowA + 100000, "\n\n\n\n"),  // empty lines inside a section
  };
  for (const std::string& then : cases) {
    Spit(Out, "old report");
    TChangingSource source(first, then);
    const TConvertOutcome r = ConvertSectionsToFormattedFile(source, "in.txt", Out);
    EXPECT_FALSE(r.Succeeded);
    EXPECT_EQ("input 'in.txt' changed during the conversion", r.Error);
    EXPECT_EQ("old report", Slurp(Out));
    EXPECT_EQ(1u, Dir.EntryCount()) << "temporary file left behind";
  }
  TChangingSource same(first, first);
  EXPECT_TRUE(ConvertSectionsToFormattedFile(same, "in.txt", Out).Succeeded);
}

}  // namespace
}  // namespace quorvix
