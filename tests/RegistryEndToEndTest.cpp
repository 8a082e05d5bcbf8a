// The settings store as the built program leaves it: what a first run writes,
// what later runs keep, and how a refused store ends a run.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <map>
#include <thread>

#include "Process.h"
#include "ProgramOutput.h"
#include "Settings.h"
#include "TestFiles.h"

using namespace quorvix::test;

namespace {

const std::string kSectionFile = "#Section - S\nA\nQQ==\n\n";

const std::vector<std::string> kKeyHead = {
    "REGEDIT4",
    "",
    "[HKEY_LOCAL_MACHINE\\Software]",
    "",
    "[HKEY_LOCAL_MACHINE\\Software\\Brintova]",
    "",
    "[HKEY_LOCAL_MACHINE\\Software\\Brintova\\Velmora]",
    "",
    "[HKEY_LOCAL_MACHINE\\Software\\Brintova\\Velmora\\Quorvix]",
};

// The value lines of the settings key as a first run writes them, in order;
// Edits replaces the line of the setting it names, or drops it when empty.
std::vector<std::string> ValueLines(const std::map<std::string, std::string>& Edits = {}) {
  std::vector<std::string> lines;
  for (const TExpectedSetting& setting : kExpectedSettings) {
    const auto edit = Edits.find(setting.Name);
    if (edit == Edits.end()) {
      lines.push_back(DefaultRegLine(setting));
    } else if (!edit->second.empty()) {
      lines.push_back(edit->second);
    }
  }
  for (const auto& [name, line] : Edits) {
    const bool known = std::any_of(std::begin(kExpectedSettings), std::end(kExpectedSettings),
                                   [&](const TExpectedSetting& S) { return name == S.Name; });
    EXPECT_TRUE(known) << "no setting named " << name;
  }
  return lines;
}

// The store file of one key, the settings key, as a first run writes it, with
// Edits made (see ValueLines).
std::string FullStore(const std::map<std::string, std::string>& Edits = {}) {
  std::vector<std::string> lines = kKeyHead;
  const std::vector<std::string> values = ValueLines(Edits);
  lines.insert(lines.end(), values.begin(), values.end());
  lines.push_back("");
  return CrLfLines(lines);
}

TProcessResult RunQuorvix(const std::string& StoreDir, const std::string& WorkDir,
                          std::vector<std::string> Args = {}, TProcessOptions Options = {}) {
  Args.insert(Args.begin(), QUORVIX_EXE);
  Options.WorkDir = WorkDir;
  Options.SetEnv.push_back("QUORVIX_REGISTRY_DIR=" + StoreDir);
  return RunProcess(Args, Options);
}

struct stat Stat(const std::string& Path) {
  struct stat st {};
  EXPECT_EQ(0, ::stat(Path.c_str(), &st)) << Path;
  return st;
}

void ExpectStartupFailure(const TProcessResult& r, const std::vector<std::string>& Mentions) {
  EXPECT_EQ(217, r.ExitCode);
  EXPECT_TRUE(IsRuntimeError217Line(r.StdOut));
  EXPECT_EQ(1, std::count(r.StdErr.begin(), r.StdErr.end(), '\n')) << r.StdErr;
  EXPECT_EQ('\n', r.StdErr.back());
  EXPECT_NE(std::string::npos, r.StdErr.find("Failed to set data for 'DBVersion'")) << r.StdErr;
  for (const std::string& m : Mentions) EXPECT_NE(std::string::npos, r.StdErr.find(m)) << r.StdErr;
}

TEST(SettingsStore, FirstRunCreatesTheKeyAndLaterRunsWriteNothing) {
  TScratchDir dir(kOpenToEveryone);
  const std::string store = dir / "store";
  const std::string file = store + "/HKEY_LOCAL_MACHINE.reg";
  TProcessResult r = RunQuorvix(store, dir.Path());
  ASSERT_EQ(0, r.ExitCode) << r.StdErr;
  EXPECT_EQ(FullStore(), ReadFileBytes(file));
  EXPECT_EQ((std::vector<std::string>{"HKEY_LOCAL_MACHINE.reg", "registry.lock"}), ListDir(store));
  EXPECT_EQ(040700u, Stat(store).st_mode);
  EXPECT_EQ(0100600u, Stat(file).st_mode);
  EXPECT_EQ(0100600u, Stat(store + "/registry.lock").st_mode);

  // Back-date the store so that any rewrite would show.
  const struct timespec old[2] = {{978307200, 0}, {978307200, 0}};
  ASSERT_EQ(0, ::utimensat(AT_FDCWD, file.c_str(), old, 0));
  const struct stat before = Stat(file);
  WriteFileBytes(dir / "in.txt", kSectionFile);
  r = RunQuorvix(store, dir.Path(), {"in.txt"});
  EXPECT_EQ(0, r.ExitCode) << r.StdErr;
  EXPECT_EQ("", r.StdOut);
  EXPECT_TRUE(ReadFileBytes(dir / "in.fmt.txt").size() > 0);
  const struct stat after = Stat(file);
  EXPECT_EQ(before.st_ino, after.st_ino);
  EXPECT_EQ(978307200, after.st_mtim.tv_sec);
  EXPECT_EQ(FullStore(), ReadFileBytes(file));
}

TEST(SettingsStore, HandEditsStayAndADeletedValueComesBackAlone) {
  TScratchDir dir(kOpenToEveryone);
  const std::string store = dir / "store";
  mkdir(store.c_str(), 0700);
  // ProcessRetry deleted; others changed in type or content, spelled in
  // another case, or of a type the program never writes; another key added.
  std::vector<std::string> values = ValueLines({
      {"ProcessRetry", ""},
      {"DBServer", "\"dbserver\"=\"db1.example\""},
      {"ProcessInterval", "\"ProcessInterval\"=\"sixty\""},
      {"MailPort", "\"MailPort\"=dword:00000019"},
      // Letters beyond ASCII stay text, in the code page's bytes or in UTF-8.
      {"MailFrom", "\"MailFrom\"=\"Zo\xC3\xAB <z@example.org>\""},
      {"MailSubject", "\"MailSubject\"=\"Best\xE4tigung\""},
  });
  values.push_back("\"Extra\"=hex(7):61,00,00");
  std::vector<std::string> lines = {"REGEDIT4", "",
                                    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Brintova\\Velmora\\Quorvix]"};
  lines.insert(lines.end(), values.begin(), values.end());
  lines.insert(lines.end(),
               {"", "[HKEY_LOCAL_MACHINE\\Software\\Other]", "\"Blob\"=hex(2):25,00", ""});
  const std::string edited = CrLfLines(lines);
  WriteFileBytes(store + "/HKEY_LOCAL_MACHINE.reg", edited);

  const TProcessResult r = RunQuorvix(store, dir.Path());
  ASSERT_EQ(0, r.ExitCode) << r.StdErr;
  // The one missing value is added at the end of its key; nothing else moves.
  std::vector<std::string> expected = lines;
  expected.insert(expected.begin() + 3 + static_cast<long>(values.size()),
                  "\"ProcessRetry\"=dword:00000000");
  EXPECT_EQ(CrLfLines(expected), ReadFileBytes(store + "/HKEY_LOCAL_MACHINE.reg"));
}

TEST(SettingsStore, ARefusedStoreEndsTheRunWithRuntimeError217) {
  const bool root = geteuid() == 0;
  struct Case {
    std::string Title;
    std::string Content;  // of the store file, when it exists beforehand
    bool Exists;
    std::vector<std::string> Mentions;
    TProcessOptions Options;
  } cases[] = {
      {"empty store file", "", true, {"line 1", "left as it is"}, {}},
      {"garbage on line 4",
       "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\Software]\r\nnot a value\r\n",
       true,
       {"line 4", "left as it is"},
       {}},
      // A store cut short, in its last value or at a line end's CR.
      {"store cut in its last line",
       FullStore().substr(0, FullStore().size() - 5),
       true,
       {"line 31", "no line end", "left as it is"},
       {}},
      {"store cut between CR and LF",
       FullStore().substr(0, FullStore().size() - 1),
       true,
       {"line 32", "no line end", "left as it is"},
       {}},
      {"dword with a digit too few",
       CrLfLines({"REGEDIT4", "", "[HKEY_LOCAL_MACHINE\\Software]", "\"N\"=dword:0000002", ""}),
       true,
       {"line 4", "exactly 8 hexadecimal digits", "left as it is"},
       {}},
      // Just under the size limit that is read: the 22 settings would take
      // it over.
      {"store that would outgrow the size limit",
       [] {
         std::string text = "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\Software\\Pad]\r\n\"Pad\"=\"";
         text.append((16 << 20) - 100 - text.size(), 'x');
         return text + "\"\r\n\r\n";
       }(),
       true,
       {"would grow to", "over the limit of 16777216 bytes", "left as it is"},
       {}},
      {"store that cannot be written whole", "", false, {"File too large"}, {.FileSizeLimit = 100}},
      {"store directory that may not be created",
       "",
       false,
       {"cannot create directory"},
       {.DropPrivileges = true}},
      {"no store directory at all",
       "",
       false,
       {"QUORVIX_REGISTRY_DIR", "HOME"},
       {.SetEnv = {"XDG_CONFIG_HOME=", "HOME="}}},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.Title);
    if (c.Options.DropPrivileges && !root) continue;
    TScratchDir dir(kOpenToEveryone);
    // Only root may create entries under "locked".
    mkdir((dir / "locked").c_str(), 0755);
    const std::string store = c.Options.DropPrivileges ? dir / "locked/store" : dir / "store";
    const std::string file = store + "/HKEY_LOCAL_MACHINE.reg";
    if (c.Exists) {
      mkdir(store.c_str(), 0700);
      WriteFileBytes(file, c.Content);
    }
    WriteFileBytes(dir / "in.txt", kSectionFile);
    const TProcessResult r =
        RunQuorvix(c.Options.SetEnv.empty() ? store : "", dir.Path(), {"in.txt"}, c.Options);
    std::vector<std::string> mentions = c.Mentions;
    if (!c.Options.SetEnv.empty()) {
      mentions.push_back("settings store");
    } else {
      mentions.push_back(file);
    }
    ExpectStartupFailure(r, mentions);
    EXPECT_EQ((std::vector<std::string>{"in.txt", "locked"}), [&] {
      std::vector<std::string> names;
      for (const std::string& n : ListDir(dir.Path())) {
        if (n != "store") names.push_back(n);
      }
      return names;
    }()) << "no report";
    if (c.Exists) {
      EXPECT_TRUE(c.Content == ReadFileBytes(file)) << "left as it was";
      EXPECT_EQ((std::vector<std::string>{"HKEY_LOCAL_MACHINE.reg", "registry.lock"}),
                ListDir(store));
    } else if (c.Options.FileSizeLimit >= 0) {
      EXPECT_EQ(std::vector<std::string>{"registry.lock"}, ListDir(store)) << "no temporary file";
    }
  }
}

// A user whose home folder is not theirs to write (nobody's, say) is told
// which folder failed and how to choose another; a store that fails for a
// reason of its own gets no such advice.
TEST(SettingsStore, AFolderThatCannotBeUsedPointsToQuorvixRegistryDir) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run as nobody";
  TScratchDir dir(kOpenToEveryone);
  ASSERT_EQ(0, ::chmod(dir.Path().c_str(), 0755));
  WriteFileBytes(dir / "in.txt", kSectionFile);
  TProcessOptions asNobody;
  asNobody.WorkDir = dir.Path();
  asNobody.DropPrivileges = true;
  asNobody.SetEnv = {"HOME=/nonexistent", "XDG_CONFIG_HOME=", "QUORVIX_REGISTRY_DIR="};
  TProcessResult r = RunProcess({QUORVIX_EXE, "in.txt"}, asNobody);
  ExpectStartupFailure(r, {"the folder '/nonexistent/.config/quorvix/registry' cannot be used, "
                           "QUORVIX_REGISTRY_DIR chooses another one"});

  const std::string store = dir / "store";
  ASSERT_EQ(0, ::mkdir(store.c_str(), 0700));
  WriteFileBytes(store + "/HKEY_LOCAL_MACHINE.reg", "not a store\r\n");
  r = RunQuorvix(store, dir.Path(), {"in.txt"});
  ExpectStartupFailure(r, {"line 1"});
  EXPECT_EQ(std::string::npos, r.StdErr.find("QUORVIX_REGISTRY_DIR")) << r.StdErr;
}

// Settings that another user could have put in place, or may change, are not
// trusted: a store folder, data file or lock file that belongs to anybody but
// the user or root, or that group or others may write, ends the run, and the
// store stays as it was. (Owners other than root need root to set up.)
TEST(SettingsStore, AStoreAnotherUserControlsIsRefused) {
  const bool root = geteuid() == 0;
  enum class Part { Folder, File, Lock };
  struct Case {
    std::string Title;
    Part What;
    mode_t Mode;
    bool Nobodys;  // owned by nobody (65534)
    std::string Mention;
  } cases[] = {
      {"nobody's open folder", Part::Folder, 0777, true, "the store folder"},
      {"nobody's private folder", Part::Folder, 0700, true, "belongs to another user (UID 65534)"},
      {"folder others may write", Part::Folder, 0757, false, "may be written by other users"},
      {"folder its group may write", Part::Folder, 0770, false, "may be written by its group"},
      {"nobody's data file", Part::File, 0644, true, "the store file"},
      {"data file others may write", Part::File, 0606, false, "(mode 0606)"},
      {"nobody's lock file", Part::Lock, 0600, true, "the lock file"},
      {"lock file its group may write", Part::Lock, 0620, false, "its group"},
  };
  // Values the other user chose, in a store that lacks one setting.
  const std::string planted =
      FullStore({{"DBServer", "\"DBServer\"=\"evil\""}, {"ManualMode", ""}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Title);
    if (c.Nobodys && !root) continue;
    TScratchDir dir(kOpenToEveryone);
    const std::string store = dir / "store";
    const std::string file = store + "/HKEY_LOCAL_MACHINE.reg";
    const std::string lock = store + "/registry.lock";
    ASSERT_EQ(0, mkdir(store.c_str(), 0700));
    WriteFileBytes(file, planted);
    ASSERT_EQ(0, chmod(file.c_str(), 0600));
    WriteFileBytes(lock, "");
    ASSERT_EQ(0, chmod(lock.c_str(), 0600));
    const std::string part = c.What == Part::Folder ? store : c.What == Part::File ? file : lock;
    ASSERT_EQ(0, chmod(part.c_str(), c.Mode));
    if (c.Nobodys) {
      for (const std::string& p : {store, file, lock}) {
        if (c.What == Part::Folder || p == part) {
          ASSERT_EQ(0, chown(p.c_str(), 65534, 65534));
        }
      }
    }
    WriteFileBytes(dir / "in.txt", kSectionFile);
    const TProcessResult r = RunQuorvix(store, dir.Path(), {"in.txt"});
    ExpectStartupFailure(r, {"'" + part + "'", c.Mention, "left as it is"});
    EXPECT_EQ(planted, ReadFileBytes(file)) << "left as it was";
    EXPECT_EQ(040000u | (c.What == Part::Folder ? c.Mode : 0700), Stat(store).st_mode);
    EXPECT_EQ((std::vector<std::string>{"in.txt", "store"}), ListDir(dir.Path())) << "no report";
  }
}

// A store file that is no regular file, or one too big to be a store, ends
// the run at once; the file is never opened for a blocking read, nor changed.
TEST(SettingsStore, AHostileStoreFileIsRefusedUntouched) {
  struct Case {
    std::string Title;
    std::string Mention;
    void (*Make)(const std::string& File);
  } cases[] = {
      {"named pipe", "named pipe",
       [](const std::string& File) { ASSERT_EQ(0, ::mkfifo(File.c_str(), 0600)); }},
      {"link to a device", "character device",
       [](const std::string& File) { ASSERT_EQ(0, ::symlink("/dev/null", File.c_str())); }},
      {"directory", "a directory",
       [](const std::string& File) { ASSERT_EQ(0, ::mkdir(File.c_str(), 0700)); }},
      {"16 MiB and a byte", "over the limit of 16777216 bytes",
       [](const std::string& File) {
         const int fd = ::open(File.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
         ASSERT_GE(fd, 0);
         EXPECT_EQ(0, ::ftruncate(fd, (16 << 20) + 1));
         ::close(fd);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Title);
    TScratchDir dir(kOpenToEveryone);
    const std::string store = dir / "store";
    const std::string file = store + "/HKEY_LOCAL_MACHINE.reg";
    mkdir(store.c_str(), 0700);
    c.Make(file);
    struct stat before {};
    ASSERT_EQ(0, ::lstat(file.c_str(), &before));
    WriteFileBytes(dir / "in.txt", kSectionFile);

    // A run that blocks on the pipe is let go after a while, to fail here
    // rather than hang.
    std::atomic<bool> done{false};
    std::thread release([&] {
      for (int i = 0; i < 500 && !done; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      if (done) return;
      const int fd = ::open(file.c_str(), O_WRONLY | O_NONBLOCK);
      if (fd >= 0) ::close(fd);
    });
    const TProcessResult r = RunQuorvix(store, dir.Path(), {"in.txt"});
    done = true;
    release.join();

    ExpectStartupFailure(r, {file, c.Mention, "left as it is"});
    struct stat after {};
    ASSERT_EQ(0, ::lstat(file.c_str(), &after));
    EXPECT_EQ(before.st_ino, after.st_ino);
    EXPECT_EQ(before.st_mode, after.st_mode);
    EXPECT_EQ(before.st_size, after.st_size);
    EXPECT_EQ(before.st_mtim.tv_sec, after.st_mtim.tv_sec);
    EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);
    EXPECT_EQ((std::vector<std::string>{"in.txt", "store"}), ListDir(dir.Path())) << "no report";
  }
}

// The store makes its own folders, each private, inside one that exists: the
// home folder is the user's and is never made, nor changed.
TEST(SettingsStore, TheDefaultLocationFollowsTheUsersConfigDirectory) {
  struct Case {
    std::vector<std::string> Env;
    std::string Store;  // below the temp dir
    std::string Made;   // the first folder the store makes, below the temp dir
  } cases[] = {
      {{"HOME=%/home"}, "home/.config/quorvix/registry", "home/.config"},
      {{"HOME=%/home", "XDG_CONFIG_HOME=%/xdg"}, "xdg/quorvix/registry", "xdg"},
      {{"HOME=%/home", "XDG_CONFIG_HOME=relative"},
       "home/.config/quorvix/registry",
       "home/.config"},
  };
  for (const Case& c : cases) {
    TScratchDir dir(kOpenToEveryone);
    ASSERT_EQ(0, mkdir((dir / "home").c_str(), 0755));
    ASSERT_EQ(0, chmod((dir / "home").c_str(), 0755));
    TProcessOptions options;
    options.WorkDir = dir.Path();
    options.SetEnv = {"QUORVIX_REGISTRY_DIR=", "XDG_CONFIG_HOME="};
    for (std::string e : c.Env) {
      const std::size_t at = e.find('%');
      if (at != std::string::npos) e.replace(at, 1, dir.Path());
      options.SetEnv.push_back(e);
    }
    const TProcessResult r = RunProcess({QUORVIX_EXE}, options);
    EXPECT_EQ(0, r.ExitCode) << r.StdErr;
    EXPECT_EQ(FullStore(), ReadFileBytes(dir / (c.Store + "/HKEY_LOCAL_MACHINE.reg"))) << c.Store;
    EXPECT_EQ(040755u, Stat(dir / "home").st_mode) << "the home folder stays as it was";
    // Every folder the store needed was made private.
    for (std::size_t at = c.Made.size(); at != std::string::npos;) {
      at = c.Store.find('/', at + 1);
      const std::string path = dir / c.Store.substr(0, at);
      EXPECT_EQ(040700u, Stat(path).st_mode) << path;
    }
  }
}

// A store whose folder would lie in a folder that does not exist makes none:
// a home folder that is not there is no place for settings.
TEST(SettingsStore, AMissingHomeIsNotMade) {
  struct Case {
    std::vector<std::string> Env;
    std::string Missing;  // below the temp dir
  } cases[] = {
      {{"QUORVIX_REGISTRY_DIR=", "XDG_CONFIG_HOME=", "HOME=%/home"}, "home"},
      {{"QUORVIX_REGISTRY_DIR=", "XDG_CONFIG_HOME=%/missing/xdg", "HOME=%"}, "missing"},
      {{"QUORVIX_REGISTRY_DIR=%/missing/store"}, "missing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Missing);
    TScratchDir dir(kOpenToEveryone);
    WriteFileBytes(dir / "in.txt", kSectionFile);
    TProcessOptions options;
    options.WorkDir = dir.Path();
    for (std::string e : c.Env) {
      const std::size_t at = e.find('%');
      if (at != std::string::npos) e.replace(at, 1, dir.Path());
      options.SetEnv.push_back(e);
    }
    const TProcessResult r = RunProcess({QUORVIX_EXE, "in.txt"}, options);
    ExpectStartupFailure(r, {"'" + dir / c.Missing + "': No such file or directory",
                             "creates only its own folders"});
    EXPECT_EQ(std::vector<std::string>{"in.txt"}, ListDir(dir.Path()));
  }
}

TEST(SettingsStore, ACompleteStoreThatMayNotBeWrittenStillServes) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to drop privileges";
  for (const bool keepLockFile : {true, false}) {
    TScratchDir dir(kOpenToEveryone);
    const std::string store = dir / "store";
    ASSERT_EQ(0, RunQuorvix(store, dir.Path()).ExitCode);
    // Readable by all, writable by root alone.
    chmod(store.c_str(), 0755);
    chmod((store + "/HKEY_LOCAL_MACHINE.reg").c_str(), 0644);
    chmod((store + "/registry.lock").c_str(), 0644);
    if (!keepLockFile) unlink((store + "/registry.lock").c_str());
    WriteFileBytes(dir / "in.txt", kSectionFile);
    TProcessOptions options;
    options.DropPrivileges = true;
    const TProcessResult r = RunQuorvix(store, dir.Path(), {"in.txt"}, options);
    EXPECT_EQ(0, r.ExitCode) << r.StdErr;
    EXPECT_TRUE(ReadFileBytes(dir / "in.fmt.txt").size() > 0);
    EXPECT_EQ(FullStore(), ReadFileBytes(store + "/HKEY_LOCAL_MACHINE.reg"));
  }
}

TEST(SettingsStore, RunsStartedTogetherBothSucceedWithOneStore) {
  for (int round = 0; round < 3; ++round) {
    TScratchDir dir(kOpenToEveryone);
    const std::string store = dir / "store";
    TProcessResult results[2];
    std::thread other([&] { results[1] = RunQuorvix(store, dir.Path()); });
    results[0] = RunQuorvix(store, dir.Path());
    other.join();
    for (const TProcessResult& r : results) EXPECT_EQ(0, r.ExitCode) << r.StdErr;
    EXPECT_EQ(FullStore(), ReadFileBytes(store + "/HKEY_LOCAL_MACHINE.reg"));
    EXPECT_EQ((std::vector<std::string>{"HKEY_LOCAL_MACHINE.reg", "registry.lock"}),
              ListDir(store));
  }
}

}  // namespace
