// The file writer's POSIX side: what it leaves and what it clears away.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Files.h"
#include "InputFile.h"
#include "SysUtils.h"
#include "TestFiles.h"

namespace quorvix {
namespace {

// The input is refused by what it is once opened, not by what stood at the
// path before: a named pipe without a writer is opened without waiting.
TEST(InputFilePosix, RefusesAnythingButARegularFile) {
  test::TScratchDir dir;
  ASSERT_EQ(0, mkfifo((dir / "pipe").c_str(), 0600));
  ASSERT_EQ(0, mkdir((dir / "folder").c_str(), 0700));
  const struct {
    std::string Path;
    std::string Reason;
  } cases[] = {{dir / "pipe", "it is a named pipe, not a regular file"},
               {"/dev/zero", "it is a character device, not a regular file"},
               {dir / "folder", "it is a directory"}};
  alarm(60);  // a blocking open ends the run here rather than hanging it
  for (const auto& c : cases) {
    try {
      TInputFile input(c.Path);
      ADD_FAILURE() << c.Path << " opened";
    } catch (const EInOutError& e) {
      EXPECT_EQ("cannot open '" + c.Path + "': " + c.Reason, e.Message());
    }
  }
  alarm(0);
}

// Temporary files of earlier runs go when their writer is gone, whatever
// they hold; one whose writer still holds its lock stays, and so do files
// that only look alike.
TEST(AtomicFileWriterPosix, RemovesLeftoversButNotFilesInUse) {
  test::TScratchDir dir;
  test::Spit(dir / ".quorvix-left01.tmp", "half a report");
  test::Spit(dir / ".quorvix-inuse1.tmp", "being written");
  test::Spit(dir / ".quorvix-LEFT01.tmp", "not ours: capitals");
  test::Spit(dir / ".quorvix-left012.tmp", "not ours: longer");
  const int held = open((dir / ".quorvix-inuse1.tmp").c_str(), O_RDONLY);
  ASSERT_EQ(0, flock(held, LOCK_EX));

  TAtomicFileWriter w(dir / "out.txt");
  w.Write("x");
  w.Commit();
  close(held);

  EXPECT_FALSE(std::filesystem::exists(dir / ".quorvix-left01.tmp"));
  EXPECT_TRUE(std::filesystem::exists(dir / ".quorvix-inuse1.tmp"));
  EXPECT_TRUE(std::filesystem::exists(dir / ".quorvix-LEFT01.tmp"));
  EXPECT_TRUE(std::filesystem::exists(dir / ".quorvix-left012.tmp"));
  EXPECT_EQ(4u, dir.EntryCount());
}

// A fixed mode wins over the replaced file's; a replaced file's own mode
// passes on without its special bits.
TEST(AtomicFileWriterPosix, ModeIsFixedOrTakenOverWithoutSpecialBits) {
  test::TScratchDir dir;
  struct Case {
    int Existing;  // -1: no file yet
    int Option;
    unsigned Expected;
  } cases[] = {{06755, -1, 0755}, {01640, -1, 0640}, {0644, 0600, 0600}, {-1, 0600, 0600}};
  for (const Case& c : cases) {
    const std::string path = dir / "f";
    std::filesystem::remove(path);
    if (c.Existing >= 0) {
      test::Spit(path, "old");
      ASSERT_EQ(0, chmod(path.c_str(), static_cast<mode_t>(c.Existing)));
    }
    TAtomicFileWriter w(path, TReplaceOptions{c.Option});
    w.Write("new");
    w.Commit();
    struct stat st;
    ASSERT_EQ(0, stat(path.c_str(), &st));
    EXPECT_EQ(c.Expected, st.st_mode & 07777) << std::oct << c.Existing << " " << c.Option;
  }
}

}  // namespace
}  // namespace quorvix
