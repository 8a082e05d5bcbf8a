// The file-backed registry store in-process: locking and concurrent passes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "RegistryFile.h"
#include "RegistryFileStore.h"
#include "TestFiles.h"

namespace quorvix {
namespace {

using namespace std::chrono_literals;

TEST(RegistryFileStore, WaitsForTheLockThenRefusesAsBusy) {
  test::TScratchDir dir;
  const std::string lockPath = dir / "registry.lock";
  const int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_GE(fd, 0);
  // An flock lock belongs to the open file description, not to the process, so holding it through
  // this descriptor shuts the store out even though both run in the same process.
  ASSERT_EQ(0, ::flock(fd, LOCK_EX));

  auto store = CreateFileRegistryStore(dir.Path(), "", 200ms);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(store->OpenKey(HKEY_LOCAL_MACHINE, "Software\\A", true));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 200ms);
  const std::string error = store->LastError();
  EXPECT_NE(std::string::npos, error.find("store busy")) << error;
  EXPECT_NE(std::string::npos, error.find(lockPath)) << error;
  EXPECT_NE(std::string::npos, error.find(dir / "HKEY_LOCAL_MACHINE.reg")) << error;
  // No key is open after the refusal, so this write must fail too, without replacing the busy
  // message.
  EXPECT_FALSE(store->WriteValue("V", REG_DWORD, std::string(4, '\0')));
  EXPECT_NE(std::string::npos, store->LastError().find("store busy")) << "the first reason stays";
  // The lock file was made by the test's own O_CREAT, so a count of 1 means the refused OpenKey,
  // despite its create flag, left no registry file behind.
  EXPECT_EQ(1u, dir.EntryCount()) << "nothing but the lock file";

  // Once the other holder lets go, the store serves.
  ::close(fd);
  // The same store object is used again: a busy refusal must not stick to it once the lock is
  // free.
  EXPECT_TRUE(store->OpenKey(HKEY_LOCAL_MACHINE, "Software\\A", true)) << store->LastError();
  EXPECT_TRUE(store->WriteValue("V", REG_DWORD, std::string(4, '\0'))) << store->LastError();
}

TEST(RegistryFileStore, ConcurrentPassesLoseNothing) {
  test::TScratchDir dir;
  constexpr int kThreads = 4;
  constexpr int kValuesEach = 8;
  std::vector<std::thread> threads;
  // One slot per thread, sized before the threads start, so each writes its own string without a
  // mutex.
  std::vector<std::string> failures(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int v = 0; v < kValuesEach; ++v) {
        // One store, one pass per value, as separate runs would do.
        auto store = CreateFileRegistryStore(dir.Path());
        // Names run from 0V0 to 3V7 and never repeat, so 4 threads with 8 passes must leave 32
        // values. A pass that wrote back a copy read before another's change would lower that
        // count.
        std::string name = std::to_string(t);
        name.append("V").append(std::to_string(v));
        if (!store->OpenKey(HKEY_CURRENT_USER, "Software\\Shared\\", true) ||
            !store->WriteValue(name, REG_SZ, std::string("x\0", 2))) {
          failures[static_cast<std::size_t>(t)] = store->LastError();
        }
        store->CloseKey();
      }
    });
  }
  for (std::thread& th : threads) th.join();
  for (const std::string& f : failures) EXPECT_EQ("", f);

  TRegistryFile file;
  std::string error;
  ASSERT_TRUE(ParseRegistryFile(test::ReadFileBytes(dir / "HKEY_CURRENT_USER.reg"),
                                "HKEY_CURRENT_USER", file, error))
      << error;
  // The keys are Software and Software\Shared: creating the key also made its parent, and the
  // trailing backslash added no empty level.
  ASSERT_EQ(2u, file.Keys.size());
  EXPECT_EQ(static_cast<std::size_t>(kThreads * kValuesEach), file.Keys[1].Values.size());
  // The exact list shows that no temporary file outlives the passes, while the lock file stays. It
  // is sorted because directory_iterator promises no order.
  EXPECT_EQ((std::vector<std::string>{"HKEY_CURRENT_USER.reg", "registry.lock"}), [&] {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir.Path())) {
      names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }());
}

TEST(RegistryFileStore, ATemporaryFileLeftByACrashIsReplaced) {
  test::TScratchDir dir;
  // Named and marked as the file writer names and marks its temporary files;
  // nobody holds its lock.
  test::WriteFileBytes(dir / ".quorvix-0crash.tmp", "half a file");
  ASSERT_EQ(0, ::chmod((dir / ".quorvix-0crash.tmp").c_str(), 01600));
  auto store = CreateFileRegistryStore(dir.Path());
  ASSERT_TRUE(store->OpenKey(HKEY_USERS, "K", true)) << store->LastError();
  store->CloseKey();
  EXPECT_EQ("REGEDIT4\r\n\r\n[HKEY_USERS\\K]\r\n\r\n", test::ReadFileBytes(dir / "HKEY_USERS.reg"));
  // HKEY_USERS.reg and registry.lock; a leftover temporary file would make three.
  EXPECT_EQ(2u, dir.EntryCount());
}

TEST(RegistryFileStore, OpeningWithoutCreateTouchesNothing) {
  test::TScratchDir dir;
  // The directory given to the store does not exist. With create off, neither it nor a lock file
  // may be made, and ValueExists without an open key answers false.
  auto store = CreateFileRegistryStore(dir / "missing");
  EXPECT_FALSE(store->OpenKey(HKEY_LOCAL_MACHINE, "K", false));
  EXPECT_FALSE(store->ValueExists("V"));
  EXPECT_EQ(0u, dir.EntryCount());
}

// The store never writes a file that it would refuse to read: a change that
// takes it over the size limit is refused and the file stays as it was; one
// that reaches the limit exactly is written and read again.
TEST(RegistryFileStore, NeverWritesAStoreOverTheSizeLimit) {
  const std::string added = "\"V\"=dword:00000000\r\n";
  const std::string head = "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\K]\r\n\"Pad\"=\"";
  const std::string tail = "\"\r\n\r\n";
  for (const std::size_t over : {std::size_t{0}, std::size_t{1}}) {
    SCOPED_TRACE(over);
    test::TScratchDir dir;
    const std::string file = dir / "HKEY_LOCAL_MACHINE.reg";
    // Sizes the file so that the added value line, 20 bytes, ends exactly at the limit or one byte
    // past it. With a head of 43 and a tail of 5, the pad is 16777148 bytes for over = 0: the file
    // starts at 16777196 bytes and grows to 16777216.
    const std::string text =
        head +
        std::string(kRegistryFileSizeLimit - head.size() - tail.size() - added.size() + over, 'x') +
        tail;
    test::WriteFileBytes(file, text);
    auto store = CreateFileRegistryStore(dir.Path());
    ASSERT_TRUE(store->OpenKey(HKEY_LOCAL_MACHINE, "K", true)) << store->LastError();
    const bool written = store->WriteValue("V", REG_DWORD, std::string(4, '\0'));
    store->CloseKey();
    if (over) {
      EXPECT_FALSE(written);
      const std::string error = store->LastError();
      EXPECT_NE(std::string::npos, error.find("would grow to 16777217 bytes, over the limit"))
          << error;
      // Compared with == so that a mismatch does not print two texts of 16 MB each.
      EXPECT_TRUE(text == test::ReadFileBytes(file)) << "left as it was";
    } else {
      EXPECT_TRUE(written) << store->LastError();
      EXPECT_EQ(kRegistryFileSizeLimit, test::ReadFileBytes(file).size());
      // Create is off, so this succeeds only if a file of exactly the limit is read back and K is
      // found in it.
      ASSERT_TRUE(store->OpenKey(HKEY_LOCAL_MACHINE, "K", false)) << store->LastError();
      EXPECT_TRUE(store->ValueExists("V"));
    }
  }
}

// A big store of each shape whose parse once grew with the square of its lines
// is read whole: every key, value and byte. (How its time grows is measured in
// bench/StoreBench.cpp.)
TEST(RegistryFileStore, ParsesBigStoresOfEveryShapeWhole) {
  constexpr int kLines = 80000;
  std::string keys = "REGEDIT4\r\n\r\n";
  std::string values = "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\K]\r\n";
  std::string blob = "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\K]\r\n\"Blob\"=hex:00,\\\r\n";
  for (int i = 0; i < kLines; ++i) {
    keys += "[HKEY_LOCAL_MACHINE\\K" + std::to_string(i) + "]\r\n\r\n";
    values += "\"V" + std::to_string(i) + "\"=dword:00000001\r\n";
    blob += "  01,02,03,04,05,06,07,08,09,0a,0b,0c,0d,0e,0f,10,\\\r\n";
  }
  // This line has no ",\" at its end, so it closes the list. The data is the first 00, 80000 lines
  // of 16 bytes and this ff: 1280002 bytes.
  blob += "  ff\r\n";
  TRegistryFile file;
  std::string error;
  ASSERT_TRUE(ParseRegistryFile(keys, "HKEY_LOCAL_MACHINE", file, error)) << error;
  EXPECT_EQ(static_cast<std::size_t>(kLines), file.Keys.size());
  file = {};
  ASSERT_TRUE(ParseRegistryFile(values, "HKEY_LOCAL_MACHINE", file, error)) << error;
  ASSERT_EQ(1u, file.Keys.size());
  EXPECT_EQ(static_cast<std::size_t>(kLines), file.Keys[0].Values.size());
  file = {};
  ASSERT_TRUE(ParseRegistryFile(blob, "HKEY_LOCAL_MACHINE", file, error)) << error;
  ASSERT_EQ(1u, file.Keys.size());
  ASSERT_EQ(1u, file.Keys[0].Values.size());
  EXPECT_EQ(2u + 16u * kLines, file.Keys[0].Values[0].Data.size());
}

}  // namespace
}  // namespace quorvix
