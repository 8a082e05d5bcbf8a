#include <gtest/gtest.h>

#include "Files.h"
#include "SysUtils.h"
#include "TestFiles.h"

namespace quorvix {
namespace {

using test::Slurp;
using test::Spit;

struct ExtCase {
  std::string Input;
  std::string Report;
};

TEST(ReportPath, ReplacesTheExtension) {
  const ExtCase cases[] = {
      {"data.csv", "data.fmt.txt"},
      {"data", "data.fmt.txt"},
      {"backup.old\\data", "backup.old\\data.fmt.txt"},
      {"backup.old/data", "backup.old/data.fmt.txt"},   // forward slash separates too
      {"archive.tar.gz", "archive.tar.fmt.txt"},
      {"report.fmt.txt", "report.fmt.fmt.txt"},
      {"C:data", "C:data.fmt.txt"},
      {"C:x.y:data", "C:x.y:data.fmt.txt"},
      {"dir.d/.hidden", "dir.d/.fmt.txt"},
      {"trailing.", "trailing.fmt.txt"},
      {"", ".fmt.txt"},
  };
  for (const ExtCase& c : cases) {
    EXPECT_EQ(c.Report, ChangeFileExt(c.Input, ".fmt.txt")) << c.Input;
  }
}

TEST(FileExistsTest, AcceptsFilesOnly) {
  test::TScratchDir dir;
  Spit(dir / "f.txt", "x");
  EXPECT_TRUE(FileExists(dir / "f.txt"));
  EXPECT_FALSE(FileExists(dir / "missing.txt"));
  EXPECT_FALSE(FileExists(dir.Path().string()));
  EXPECT_TRUE(DirectoryExists(dir.Path().string()));
  EXPECT_FALSE(FileExists(dir / "*.txt"));  // no wildcard matching
  EXPECT_FALSE(FileExists(""));
}

TEST(ReadWholeFileTest, ReadsEveryByteAndNamesAMissingFile) {
  test::TScratchDir dir;
  const std::string bytes("a\0b\r\n\xFF", 6);
  Spit(dir / "b.bin", bytes);
  EXPECT_EQ(bytes, ReadWholeFile(dir / "b.bin"));
  try {
    ReadWholeFile(dir / "nope.txt");
    FAIL() << "no error";
  } catch (const EInOutError& e) {
    EXPECT_NE(std::string::npos, e.Message().find("nope.txt"));
  }
}

TEST(AtomicFileWriter, ReplacesOnlyOnCommit) {
  test::TScratchDir dir;
  const std::string target = dir / "out.txt";
  Spit(target, "old");
  {
    TAtomicFileWriter w(target);
    w.Write("new ");
    w.Write(std::string(3 << 20, 'x'));  // larger than the buffer
    w.Write("end");
    EXPECT_EQ("old", Slurp(target));
    w.Commit();
  }
  EXPECT_EQ("new " + std::string(3 << 20, 'x') + "end", Slurp(target));
  EXPECT_EQ(1u, dir.EntryCount());

  {
    TAtomicFileWriter w(target);
    w.Write("abandoned");
  }  // destroyed without Commit
  EXPECT_EQ(4u + (3u << 20) + 3u, Slurp(target).size());
  EXPECT_EQ(1u, dir.EntryCount()) << "temporary file left behind";
}

TEST(AtomicFileWriter, FailsOnAMissingDirectory) {
  test::TScratchDir dir;
  EXPECT_THROW(TAtomicFileWriter(dir / "no/such/dir/out.txt"), EInOutError);
}

}  // namespace
}  // namespace quorvix
