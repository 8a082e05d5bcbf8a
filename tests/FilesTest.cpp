#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "Files.h"
#include "InputFile.h"
#include "SysUtils.h"
#include "TestFiles.h"
#include "Thread.h"

namespace quorvix {
namespace {

using test::ReadFileBytes;
using test::WriteFileBytes;

struct ExtCase {
  std::string Input;
  std::string Report;
};

TEST(ReportPath, ReplacesTheExtension) {
  const ExtCase cases[] = {
      {"data.csv", "data.fmt.txt"},
      {"data", "data.fmt.txt"},
      {"backup.old\\data", "backup.old\\data.fmt.txt"},
      {"backup.old/data", "backup.old/data.fmt.txt"},  // forward slash separates too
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

// Shift JIS (code page 932): 0x81-0x9F and 0xE0-0xFC start a two-byte
// character, whose second byte may be '\\' (0x5C).
bool IsShiftJisLeadByte(unsigned char Byte) {
  return (Byte >= 0x81 && Byte <= 0x9F) || (Byte >= 0xE0 && Byte <= 0xFC);
}

TEST(ReportPath, StepsOverTheSecondByteOfADoubleByteCharacter) {
  const ExtCase cases[] = {
      {"a.b\x95\\", "a.fmt.txt"},  // 0x95 0x5C is one character, not a separator
      {"dir\\a.b\x95\\c", "dir\\a.fmt.txt"},
      {"x.y\\\x95\\", "x.y\\\x95\\.fmt.txt"},  // a real separator before it
      {"a.b\x95", "a.fmt.txt"},                // a lead byte at the very end
      {"\x95.\x95\\.txt", "\x95.\x95\\.fmt.txt"},
  };
  for (const ExtCase& c : cases) {
    EXPECT_EQ(c.Report, ChangeFileExt(c.Input, ".fmt.txt", &IsShiftJisLeadByte)) << c.Input;
  }
  // Without a double-byte code page every byte stands for itself.
  EXPECT_EQ("a.b\x95\\.fmt.txt", ChangeFileExt("a.b\x95\\", ".fmt.txt", nullptr));
}

TEST(FileExistsTest, AcceptsFilesOnly) {
  test::TScratchDir dir;
  WriteFileBytes(dir / "f.txt", "x");
  EXPECT_TRUE(FileExists(dir / "f.txt"));
  EXPECT_FALSE(FileExists(dir / "missing.txt"));
  EXPECT_FALSE(FileExists(dir.Path()));
  EXPECT_TRUE(DirectoryExists(dir.Path()));
  EXPECT_FALSE(FileExists(dir / "*.txt"));  // no wildcard matching
  EXPECT_FALSE(FileExists(""));
}

TEST(InputFile, ReadsAtOffsetsAndNamesAMissingFile) {
  test::TScratchDir dir;
  std::string bytes("a\0b\r\n\xFF", 6);
  for (int i = 0; i < 70000; ++i) bytes.push_back(static_cast<char>(i * 7));
  WriteFileBytes(dir / "b.bin", bytes);
  TInputFile file(dir / "b.bin");
  EXPECT_EQ(bytes.size(), file.Size());
  std::string got(100, '?');
  ASSERT_EQ(100u, file.ReadAt(65000, got.data(), 100));
  EXPECT_EQ(bytes.substr(65000, 100), got);
  EXPECT_EQ(6u, file.ReadAt(bytes.size() - 6, got.data(), 100)) << "short only at the end";
  EXPECT_EQ(0u, file.ReadAt(bytes.size() + 10, got.data(), 100));
  try {
    TInputFile missing(dir / "nope.txt");
    FAIL() << "no error";
  } catch (const EInOutError& e) {
    EXPECT_NE(std::string::npos, e.Message().find("nope.txt"));
  }
}

// The size is taken when the file is opened: what is appended later is not
// part of the input.
TEST(InputFile, SizeIsFixedWhenOpened) {
  test::TScratchDir dir;
  WriteFileBytes(dir / "grow.txt", "12345");
  TInputFile file(dir / "grow.txt");
  {
    std::ofstream more(dir / "grow.txt", std::ios::binary | std::ios::app);
    more << "678";
  }
  EXPECT_EQ(5u, file.Size());
  TInputFile empty((WriteFileBytes(dir / "empty.txt", ""), dir / "empty.txt"));
  EXPECT_EQ(0u, empty.Size());
}

TEST(AtomicFileWriter, ReplacesOnlyOnCommit) {
  test::TScratchDir dir;
  const std::string target = dir / "out.txt";
  WriteFileBytes(target, "old");
  {
    TAtomicFileWriter w(target);
    w.Write("new ");
    w.Write(std::string(3 << 20, 'x'));  // larger than the buffer
    w.Write("end");
    EXPECT_EQ("old", ReadFileBytes(target));
    w.Commit();
  }
  EXPECT_EQ("new " + std::string(3 << 20, 'x') + "end", ReadFileBytes(target));
  EXPECT_EQ(1u, dir.EntryCount());

  {
    TAtomicFileWriter w(target);
    w.Write("abandoned");
  }  // destroyed without Commit
  EXPECT_EQ(4u + (3u << 20) + 3u, ReadFileBytes(target).size());
  EXPECT_EQ(1u, dir.EntryCount()) << "temporary file left behind";
}

// Bytes laid out in reserved room land in order with written ones, also when
// the room asked for exceeds the buffer or forces a flush; bytes reserved but
// not counted do not land.
TEST(AtomicFileWriter, ReservedRoomKeepsOrderWithWrites) {
  test::TScratchDir dir;
  const std::string target = dir / "out.txt";
  std::string expected;
  {
    TAtomicFileWriter w(target);
    const auto put = [&](const std::string& bytes, std::size_t extra) {
      char* room = w.Reserve(bytes.size() + extra);
      std::fill(room, room + bytes.size() + extra, '?');
      std::copy(bytes.begin(), bytes.end(), room);
      w.Advance(bytes.size());
      expected += bytes;
    };
    w.Write("head|");
    expected += "head|";
    put("abc", 16);
    put(std::string((1 << 20) - 3, 'm'), 16);  // needs a flush first
    put(std::string(3 << 20, 'L'), 0);         // more than the buffer holds
    w.Write("|tail");
    expected += "|tail";
    put("z", 5);
    w.Commit();
  }
  EXPECT_EQ(expected, ReadFileBytes(target));
}

// Room skipped in order is filled from another thread, in any order and in
// pieces, while the writer writes on after it; none once a failure is kept.
TEST(AtomicFileWriter, PlacedWriterFillsTheRoomSkipped) {
  test::TScratchDir dir;
  const std::string target = dir / "out.txt";
  const std::string big(3 << 20, 'B');  // more than the buffer holds
  {
    TAtomicFileWriter w(target);
    std::unique_ptr<TPlacedWriter> placed = w.Placed();
    ASSERT_NE(nullptr, placed);
    TWorker worker;
    w.Write("head|");
    const std::uint64_t small = w.Position();
    w.Skip(5);
    w.Write("|mid|");
    const std::uint64_t large = w.Position();
    w.Skip(big.size());
    worker.Start([&] {
      placed->PutAt(large + (1 << 20), std::string_view(big).substr(1 << 20));
      placed->PutAt(small, "small");
      placed->PutAt(large, std::string_view(big).substr(0, 1 << 20));
    });
    w.Write("|tail");
    EXPECT_EQ(large + big.size() + 5, w.Position());
    worker.Wait();
    placed.reset();
    w.Commit();
  }
  EXPECT_TRUE("head|small|mid|" + big + "|tail" == ReadFileBytes(target));
  EXPECT_EQ(1u, dir.EntryCount());

  TAtomicFileWriter failed(dir / "no/such/dir/out.txt", TReplaceOptions{.DeferFailures = true});
  EXPECT_EQ(nullptr, failed.Placed());
}

// Starting over drops what was written, flushed or not, placed bytes and
// room skipped included, and the position counts from 0 again: a shorter
// output written then leaves nothing of the longer one behind it.
TEST(AtomicFileWriter, StartingOverDropsEverythingWrittenBefore) {
  test::TScratchDir dir;
  const std::string target = dir / "out.txt";
  WriteFileBytes(target, "old");
  {
    TAtomicFileWriter w(target);
    std::unique_ptr<TPlacedWriter> placed = w.Placed();
    w.Write(std::string(3 << 20, 'x'));  // flushed, more than the buffer holds
    const std::uint64_t room = w.Position();
    w.Skip(4);
    placed->PutAt(room, "room");
    w.Write("unflushed");
    placed.reset();
    w.StartOver();
    EXPECT_EQ(0u, w.Position());
    w.Write("new");
    EXPECT_EQ("old", ReadFileBytes(target));
    w.Commit();
  }
  EXPECT_EQ("new", ReadFileBytes(target));
  EXPECT_EQ(1u, dir.EntryCount());

  TAtomicFileWriter failed(dir / "no/such/dir/out.txt", TReplaceOptions{.DeferFailures = true});
  failed.Write("dropped");
  failed.StartOver();
  EXPECT_THROW(failed.Commit(), EInOutError);
}

TEST(AtomicFileWriter, FailsOnAMissingDirectory) {
  test::TScratchDir dir;
  EXPECT_THROW(TAtomicFileWriter(dir / "no/such/dir/out.txt"), EInOutError);
}

// A deferred failure lets writing go on, bytes dropped, until Commit raises
// the failure as it was met.
TEST(AtomicFileWriter, DeferredFailureIsRaisedAtCommit) {
  test::TScratchDir dir;
  TAtomicFileWriter w(dir / "no/such/dir/out.txt", TReplaceOptions{.DeferFailures = true});
  EXPECT_TRUE(w.Failed());
  w.Write("head");
  w.Write(std::string(3 << 20, 'x'));
  char* room = w.Reserve(2 << 20);
  std::fill(room, room + (2 << 20), 'r');
  w.Advance(2 << 20);
  try {
    w.Commit();
    ADD_FAILURE() << "Commit succeeded";
  } catch (const EInOutError& e) {
    EXPECT_EQ(0u, e.Message().rfind("cannot create '" + dir / "no/such/dir/out.txt" + "': ", 0))
        << e.Message();
  }
  EXPECT_EQ(0u, dir.EntryCount());
}

}  // namespace
}  // namespace quorvix
