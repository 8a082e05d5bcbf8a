// The file writer's Windows side: what an interruption (the console control
// handler's call) does to a writer in progress.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "Files.h"
#include "InputFile.h"
#include "SysUtils.h"
#include "TestFiles.h"

namespace quorvix {
namespace {

// Once interrupted, the temporary file goes with its handle and no writer
// commits; the old file stays. Run in a child process: the interruption holds
// for the rest of the process.
TEST(AtomicFileWriterWin32DeathTest, InterruptionRemovesTheTemporaryFileAndStopsTheCommit) {
  EXPECT_EXIT(
      {
        test::TScratchDir dir;
        test::WriteFileBytes(dir / "out.txt", "old");
        bool refused = false;
        {
          TAtomicFileWriter w(dir / "out.txt");
          w.Write("new");
          RemovePendingTemporaryFiles();
          try {
            w.Commit();
          } catch (const EInOutError&) {
            refused = true;
          }
        }
        const bool untouched =
            test::ReadFileBytes(dir / "out.txt") == "old" && dir.EntryCount() == 1;
        std::error_code ec;
        std::filesystem::remove_all(dir.Path(), ec);
        std::exit(refused && untouched ? 3 : 4);
      },
      ::testing::ExitedWithCode(3), "");
}

// The input is refused by what it is once opened: a device opens, but is not
// a file on disk.
TEST(InputFileWin32, RefusesADevice) {
  try {
    TInputFile input("NUL");
    ADD_FAILURE() << "NUL opened";
  } catch (const EInOutError& e) {
    EXPECT_EQ("cannot open 'NUL': it is a character device, not a regular file", e.Message());
  }
}

}  // namespace
}  // namespace quorvix
