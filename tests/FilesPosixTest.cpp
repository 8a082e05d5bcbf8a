// The file writer's POSIX side: what it leaves and what it clears away.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <iterator>

#include "AppendOnly.h"
#include "CommitSteps.h"
#include "Files.h"
#include "InputFile.h"
#include "Raises.h"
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
    EXPECT_TRUE(test::Raises<EInOutError>([&] { TInputFile input(c.Path); },
                                          "cannot open '" + c.Path + "': " + c.Reason));
  }
  alarm(0);
}

// Makes a leftover the way a writer killed between naming its temporary file
// and renaming it leaves one, holding Bytes, in Dir; returns its name.
std::string LeaveKilledWritersFile(const test::TScratchDir& Dir, const std::string& Bytes) {
  const pid_t child = fork();
  if (child == 0) {
    SetCommitStepHook([](TCommitStep Step) {
      if (Step == TCommitStep::Rename) raise(SIGKILL);
      return 0;
    });
    TAtomicFileWriter w(Dir / "killed.txt");
    w.Write(Bytes);
    w.Commit();
    _exit(0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the writer was not killed";
  for (const auto& e : std::filesystem::directory_iterator(Dir.Path())) {
    const std::string name = e.path().filename().string();
    if (name.rfind(".quorvix-", 0) == 0 && test::ReadFileBytes(Dir / name) == Bytes) return name;
  }
  ADD_FAILURE() << "no temporary file left";
  return std::string();
}

void SetMode(const std::string& Path, mode_t Mode) {
  ASSERT_EQ(0, chmod(Path.c_str(), Mode)) << Path;
}

// Only what a writer of this user left, that no writer still holds and that
// this process does not have open (an input named like a temporary file) is
// removed: never a file of another user or one without the writer's mark
// (the sticky bit), whatever its name, and no other name of a leftover.
TEST(AtomicFileWriterPosix, RemovesOnlyLeftoversOfItsOwn) {
  test::TScratchDir dir;
  const std::string killed = LeaveKilledWritersFile(dir, "a whole report");
  ASSERT_FALSE(killed.empty());
  struct stat st;
  ASSERT_EQ(0, stat((dir / killed).c_str(), &st));
  EXPECT_NE(0u, st.st_mode & S_ISVTX) << "a killed writer's file is marked";
  test::WriteFileBytes(dir / ".quorvix-left01.tmp", "marked by hand");
  SetMode(dir / ".quorvix-left01.tmp", 01600);

  const struct {
    const char* Name;
    mode_t Mode;
    const char* Why;
  } kept[] = {{".quorvix-inuse1.tmp", 01600, "its writer holds its lock"},
              {".quorvix-plain1.tmp", 0600, "not marked: the user's own file"},
              {".quorvix-input1.tmp", 01600, "open in this process"},
              {".quorvix-other1.tmp", 01600, "another user's"},
              {".quorvix-links1.tmp", 01600, "has a second name"},
              {".quorvix-LEFT01.tmp", 01600, "not ours: capitals"},
              {".quorvix-left012.tmp", 01600, "not ours: longer"}};
  for (const auto& k : kept) {
    test::WriteFileBytes(dir / k.Name, k.Why);
    SetMode(dir / k.Name, k.Mode);
  }
  const int held = open((dir / ".quorvix-inuse1.tmp").c_str(), O_RDONLY);
  ASSERT_EQ(0, flock(held, LOCK_EX));
  const int input = open((dir / ".quorvix-input1.tmp").c_str(), O_RDONLY);
  ASSERT_LE(0, input);
  ASSERT_EQ(0, link((dir / ".quorvix-links1.tmp").c_str(), (dir / "second-name").c_str()));
  const bool root = geteuid() == 0;
  if (root) {
    ASSERT_EQ(0, chown((dir / ".quorvix-other1.tmp").c_str(), 65534, 65534));
  }

  TAtomicFileWriter w(dir / "out.txt");
  w.Write("x");
  w.Commit();
  close(held);
  close(input);

  EXPECT_FALSE(std::filesystem::exists(dir / killed));
  EXPECT_FALSE(std::filesystem::exists(dir / ".quorvix-left01.tmp"));
  for (const auto& k : kept) {
    if (!root && std::string(k.Name) == ".quorvix-other1.tmp") continue;
    EXPECT_EQ(k.Why, test::ReadFileBytes(dir / k.Name)) << k.Name << " was removed";
  }
  EXPECT_EQ(std::size(kept) + 2, dir.EntryCount());  // and out.txt, second-name
}

// Another process's lock on the folder, shared or exclusive, holds up neither
// the writer nor its clean-up: no folder lock is taken.
TEST(AtomicFileWriterPosix, AFolderLockHeldElsewhereHoldsNothingUp) {
  test::TScratchDir dir;
  test::WriteFileBytes(dir / ".quorvix-left01.tmp", "left");
  SetMode(dir / ".quorvix-left01.tmp", 01600);
  const int folder = open(dir.Path().c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_EQ(0, flock(folder, LOCK_EX));
  alarm(20);  // a writer that waits for the lock ends the run here
  TAtomicFileWriter w(dir / "out.txt");
  w.Write("new");
  w.Commit();
  alarm(0);
  close(folder);
  EXPECT_EQ("new", test::ReadFileBytes(dir / "out.txt"));
  EXPECT_EQ(1u, dir.EntryCount());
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
      test::WriteFileBytes(path, "old");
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

std::string gAppendOnlyFolder;  // for the hook of the next test

// In a folder where names may be added but not removed (append-only) a
// temporary file could be named but never renamed or removed again: the
// write is refused before a name is made, also when the flag comes while the
// file is written; when the system refuses the rename after all, the message
// names the temporary file left behind.
TEST(AtomicFileWriterPosix, AppendOnlyFolderIsRefusedWithoutLeavingAFile) {
  test::TScratchDir scratch;
  const std::string dir = scratch / "a";
  const std::string target = dir + "/out.txt";
  ASSERT_EQ(0, mkdir(dir.c_str(), 0700));
  if (!test::SetAppendOnly(dir, true)) {
    GTEST_SKIP() << "cannot make a folder append-only here (needs root and a file system "
                    "that keeps the flag): "
                 << std::strerror(errno);
  }
  gAppendOnlyFolder = dir;
  struct Guard {
    ~Guard() {
      SetCommitStepHook(nullptr);
      test::SetAppendOnly(gAppendOnlyFolder, false);
    }
  } guard;
  enum class When { BeforeOpen, BeforeCommit, AtRename };
  const struct {
    When At;
    std::string Message;
  } cases[] = {
      {When::BeforeOpen,
       "cannot create '" + target + "': Operation not permitted (its folder is append-only)"},
      {When::BeforeCommit,
       "cannot replace '" + target + "': Operation not permitted (its folder is append-only)"},
      {When::AtRename, "cannot replace '" + target +
                           "': Operation not permitted; its temporary file '" + dir + "/.quorvix-"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(test::SetAppendOnly(dir, false));
    test::WriteFileBytes(target, "old");
    std::string message;
    try {
      if (c.At == When::BeforeOpen) test::SetAppendOnly(dir, true);
      TAtomicFileWriter w(target);
      w.Write("new");
      if (c.At == When::BeforeCommit) test::SetAppendOnly(dir, true);
      if (c.At == When::AtRename) {
        SetCommitStepHook([](TCommitStep Step) {
          if (Step == TCommitStep::Rename) test::SetAppendOnly(gAppendOnlyFolder, true);
          return 0;
        });
      }
      w.Commit();
    } catch (const EInOutError& e) {
      message = e.Message();
    }
    SetCommitStepHook(nullptr);
    ASSERT_TRUE(test::SetAppendOnly(dir, false));
    EXPECT_EQ(0u, message.rfind(c.Message, 0)) << message;
    EXPECT_EQ("old", test::ReadFileBytes(target));
    if (c.At == When::AtRename) {
      const std::size_t at = message.find("/.quorvix-");
      ASSERT_NE(std::string::npos, at) << message;
      const std::string left = dir + message.substr(at, 20);
      EXPECT_EQ("' could not be removed: Operation not permitted", message.substr(at + 20));
      EXPECT_EQ("new", test::ReadFileBytes(left)) << "the file named is not the one left";
      std::filesystem::remove(left);
    }
    EXPECT_EQ(1u, std::distance(std::filesystem::directory_iterator(dir),
                                std::filesystem::directory_iterator()));
  }
}

int gFolderSyncError = 0;  // for the hook of the next test

// The rename is made durable by flushing the folder: when that fails the
// commit fails, although the new file is in place; a file system that cannot
// flush a folder at all is no failure.
TEST(AtomicFileWriterPosix, AFailedFolderFlushFailsTheCommitUnlessUnsupported) {
  const struct {
    int Code;
    bool Fails;
  } cases[] = {{EIO, true}, {ENOSPC, true}, {EINVAL, false}, {ENOTSUP, false}};
  SetCommitStepHook(
      [](TCommitStep Step) { return Step == TCommitStep::SyncFolder ? gFolderSyncError : 0; });
  for (const auto& c : cases) {
    test::TScratchDir dir;
    const std::string target = dir / "out.txt";
    test::WriteFileBytes(target, "old");
    gFolderSyncError = c.Code;
    std::string message;
    try {
      TAtomicFileWriter w(target);
      w.Write("new");
      w.Commit();
    } catch (const EInOutError& e) {
      message = e.Message();
    }
    const std::string expected = c.Fails
                                     ? "cannot flush the folder of '" + target +
                                           "' to disk: " + SystemErrorText(c.Code) +
                                           "; the new file is in place but may not survive a crash"
                                     : std::string();
    EXPECT_EQ(expected, message);
    EXPECT_EQ("new", test::ReadFileBytes(target));
    struct stat st;
    ASSERT_EQ(0, stat(target.c_str(), &st));
    EXPECT_EQ(0u, st.st_mode & S_ISVTX) << "the new file keeps the temporary file's mark";
    EXPECT_EQ(1u, dir.EntryCount());
  }
  SetCommitStepHook(nullptr);
}

int gFlushError = 0;
std::atomic<int> gFlushes{0};

// The file is flushed to the disk behind the writing; a flush there that
// fails fails the commit, though the last flush may succeed (the system
// reports a failed write-back once).
TEST(AtomicFileWriterPosix, AFailedFlushBehindTheWritingFailsTheCommit) {
  test::TScratchDir dir;
  const std::string target = dir / "out.txt";
  const std::string block(1 << 20, 'b');
  SetCommitStepHook([](TCommitStep Step) {
    if (Step != TCommitStep::FlushBehind) return 0;
    ++gFlushes;
    return gFlushError;
  });
  for (const int code : {0, EIO}) {
    test::WriteFileBytes(target, "old");
    gFlushError = code;
    gFlushes = 0;
    std::string message;
    try {
      TAtomicFileWriter w(target);
      for (int i = 0; i < 20; ++i) w.Write(block);
      w.Commit();
    } catch (const EInOutError& e) {
      message = e.Message();
    }
    EXPECT_LE(1, gFlushes.load());
    if (code == 0) {
      EXPECT_EQ("", message);
      EXPECT_EQ(std::size_t{20} << 20, test::ReadFileBytes(target).size());
    } else {
      EXPECT_EQ("cannot write '" + target + "': " + SystemErrorText(code), message);
      EXPECT_EQ("old", test::ReadFileBytes(target));
    }
    EXPECT_EQ(1u, dir.EntryCount());
  }
  SetCommitStepHook(nullptr);
}

}  // namespace
}  // namespace quorvix
