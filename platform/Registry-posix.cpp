/*
 * Keeps registry keys and values in text files, one per root key, below a directory chosen from
 * the environment. Opening a key takes a lock shared by the whole directory, reads the root's file
 * into memory and finds or adds the key. The lock is held until the key is closed, so that other
 * users of it stay out between the reading and the last write. A refusal comes back as false, with
 * its reason kept for LastError.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "Files.h"
#include "RegFile.h"
#include "Registry.h"
#include "RegistryFileStore.h"
#include "SysUtils.h"

namespace quorvix {

namespace {

constexpr const char* kLockName = "registry.lock";
constexpr std::chrono::milliseconds kLockRetry{10};

std::string Quoted(const std::string& Path) {
  return "'" + Path + "'";
}

// The length 3 is needed: a view built from the literal alone would end at its NUL and miss that
// byte.
bool HasLineBreakOrNul(std::string_view Name) {
  return Name.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// Creates Dir and its missing parents, each new one private to the user.
bool MakeDirectories(const std::string& Dir, std::string& Why) {
  struct stat st;
  if (::stat(Dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return true;
    Why = Quoted(Dir) + " is not a directory";
    return false;
  }
  // Goes level by level: "/a/b" makes "/a", then "/a/b". The search starts at 1 so that a leading
  // slash yields no empty part.
  for (std::size_t at = Dir.find('/', 1);; at = Dir.find('/', at + 1)) {
    const std::string part = Dir.substr(0, at);
    if (!part.empty() && ::mkdir(part.c_str(), 0700) == 0) {
      ::chmod(part.c_str(), 0700);  // whatever the umask left
    } else if (!part.empty() && errno != EEXIST) {
      Why = "cannot create directory " + Quoted(part) + ": " + SystemErrorText(errno);
      return false;
    }
    if (at == std::string::npos) break;
  }
  // mkdir also gives EEXIST for a plain file of that name, so the result is checked once more.
  if (::stat(Dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    Why = Quoted(Dir) + " is not a directory";
    return false;
  }
  return true;
}

class TFileRegistryStore final : public TRegistryStore {
 public:
  TFileRegistryStore(std::string Directory, std::string Reason, std::chrono::milliseconds LockWait)
      : Dir_(std::move(Directory)), DirReason_(std::move(Reason)), LockWait_(LockWait) {
    while (Dir_.size() > 1 && Dir_.back() == '/') Dir_.pop_back();
  }
  ~TFileRegistryStore() override { CloseKey(); }

  // Each refusal goes through Fail, so a failed call leaves no lock behind. FilePath_ is emptied
  // first: LastError names the directory until a file is chosen.
  bool OpenKey(HKEY Root, std::string_view Path, bool CanCreate) override {
    CloseKey();
    Reason_.clear();
    FilePath_.clear();
    RootName_ = RegistryRootName(Root);
    if (RootName_.empty()) {
      char hex[16];
      std::snprintf(hex, sizeof hex, "%08X", static_cast<unsigned>(Root));
      return Fail(std::string("root key ") + hex + " is not a predefined key");
    }
    if (Dir_.empty()) return Fail(DirReason_.empty() ? "no store directory" : DirReason_);
    FilePath_ = Dir_ + "/" + RootName_ + ".reg";
    if (!Path.empty() && Path.back() == '\\') Path.remove_suffix(1);
    if (!Path.empty() && (Path.front() == '\\' || Path.find("\\\\") != std::string_view::npos)) {
      return Fail("the key path " + Quoted(std::string(Path)) + " has an empty level");
    }
    // Names are stored in a text file, each on one line, which a line break would split.
    if (HasLineBreakOrNul(Path)) return Fail("a key name holds a line break or a NUL byte");

    std::string why;
    if (CanCreate) {
      if (!MakeDirectories(Dir_, why)) return Fail(why);
    } else if (::access(Dir_.c_str(), F_OK) != 0) {
      return Fail("the key " + Quoted(std::string(Path)) + " does not exist");
    }
    // The lock comes before the reading: a picture read earlier could be out of date, and the next
    // Commit would write it over another process's change.
    if (!Lock(why) || !Load(why)) return Fail(why);

    std::ptrdiff_t index = File_.FindKey(Path);
    if (index < 0) {
      if (!CanCreate) return Fail("the key " + Quoted(std::string(Path)) + " does not exist");
      index = static_cast<std::ptrdiff_t>(File_.AddKey(Path));
      // A new key is written at once, so it lasts even if no value follows.
      if (!Commit(why)) return Fail(why);
    }
    KeyIndex_ = static_cast<std::size_t>(index);
    Open_ = true;
    return true;
  }

  void CloseKey() noexcept override {
    Open_ = false;
    File_.Keys.clear();
    if (LockFd_ >= 0) {
      ::close(LockFd_);  // releases the lock
      LockFd_ = -1;
    }
  }

  bool ValueExists(std::string_view Name) override {
    return Open_ && TRegFile::FindValue(File_.Keys[KeyIndex_], Name) != nullptr;
  }

  // Changes the picture in memory, then has Commit rewrite the whole file, so the cost of a call
  // grows with the store. A replaced value keeps its place and the first spelling of its name.
  bool WriteValue(std::string_view Name, std::uint32_t Type, std::string_view Data) override {
    if (!Open_) {
      // Keep the reason the key could not be opened: it is the real one.
      if (Reason_.empty()) Reason_ = "no key is open";
      return false;
    }
    if (HasLineBreakOrNul(Name)) {
      Reason_ = "a value name holds a line break or a NUL byte";
      return false;
    }
    TRegFileKey& key = File_.Keys[KeyIndex_];
    TRegFileValue* existing = TRegFile::FindValue(key, Name);
    // This copy is what a failed Commit puts back. A new value needs none: it is the last in the
    // list and is popped.
    const TRegFileValue before = existing ? *existing : TRegFileValue{};
    if (existing) {
      existing->Type = Type;
      existing->Data.assign(Data);
    } else {
      key.Values.push_back(TRegFileValue{std::string(Name), Type, std::string(Data)});
    }
    std::string why;
    if (Commit(why)) return true;
    // Keep the picture in memory equal to the file.
    if (existing) {
      *TRegFile::FindValue(key, Name) = before;
    } else {
      key.Values.pop_back();
    }
    Reason_ = why;
    return false;
  }

  std::string LastError() const override {
    const std::string where =
        FilePath_.empty() ? (Dir_.empty() ? std::string() : " " + Dir_) : " " + FilePath_;
    return "settings store" + where + ": " + (Reason_.empty() ? "no error" : Reason_);
  }

 private:
  bool Fail(std::string Why) {
    CloseKey();
    Reason_ = std::move(Why);
    return false;
  }

  // Polls, as flock has no timeout. On failure LockFd_ may still be open; Fail closes it. The lock
  // belongs to the opened descriptor, so a second store in the same process has to wait as well.
  bool Lock(std::string& Why) {
    const std::string path = Dir_ + "/" + kLockName;
    ReadOnly_ = false;
    // O_CLOEXEC keeps a started program from inheriting the descriptor, which would hold the lock
    // after CloseKey.
    LockFd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (LockFd_ < 0 && (errno == EACCES || errno == EROFS || errno == EPERM)) {
      // A store we may not write: lock it if its lock file is there, and
      // refuse any change later.
      ReadOnly_ = true;
      LockFd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
      // Without a lock file, and with no right to make one, the store is read unlocked and LockFd_
      // stays -1.
      if (LockFd_ < 0 && errno == ENOENT) return true;
    }
    if (LockFd_ < 0) {
      Why = "cannot open the lock file " + Quoted(path) + ": " + SystemErrorText(errno);
      return false;
    }
    // The time is checked after an attempt, so a wait of 0 still tries once. With 25 ms the tries
    // come at about 0, 10, 20 and 30 ms, and the last one gives up.
    const auto deadline = std::chrono::steady_clock::now() + LockWait_;
    for (;;) {
      if (::flock(LockFd_, LOCK_EX | LOCK_NB) == 0) return true;
      if (errno == EINTR) continue;
      if (errno != EWOULDBLOCK) {
        Why = "cannot lock " + Quoted(path) + ": " + SystemErrorText(errno);
        return false;
      }
      if (std::chrono::steady_clock::now() >= deadline) {
        Why = "store busy: another process has held the lock " + Quoted(path) + " for over " +
              std::to_string(LockWait_.count()) + " ms";
        return false;
      }
      std::this_thread::sleep_for(kLockRetry);
    }
  }

  bool Load(std::string& Why) {
    File_.Keys.clear();
    const int fd = ::open(FilePath_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      // Nothing is created here; the first Commit makes the file.
      if (errno == ENOENT) return true;  // an empty store
      Why = "cannot open: " + SystemErrorText(errno);
      return false;
    }
    std::string text;
    char buf[65536];
    for (;;) {
      const ssize_t got = ::read(fd, buf, sizeof buf);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) {
        Why = "cannot read: " + SystemErrorText(errno);
        ::close(fd);
        return false;
      }
      if (got == 0) break;
      text.append(buf, static_cast<std::size_t>(got));
    }
    ::close(fd);
    std::string error;
    // Going on after a parse error would let the next Commit replace the file and lose what could
    // not be read.
    if (!ParseRegFile(text, RootName_, File_, error)) {
      Why = error + "; the file is left as it is";
      return false;
    }
    return true;
  }

  // Writes all of File_, not just the change, and turns the writer's EInOutError into false and a
  // reason, so that WriteValue can undo its change.
  bool Commit(std::string& Why) {
    if (ReadOnly_) {
      Why = "the store directory " + Quoted(Dir_) + " may not be written";
      return false;
    }
    // The data file is private: it will hold passwords.
    try {
      TAtomicFileWriter out(FilePath_, TReplaceOptions{0600});
      out.Write(FormatRegFile(File_, RootName_));
      out.Commit();
    } catch (const EInOutError& e) {
      Why = e.Message();
      return false;
    }
    return true;
  }

  std::string Dir_;
  std::string DirReason_;
  std::chrono::milliseconds LockWait_;
  std::string RootName_;
  std::string FilePath_;
  std::string Reason_;
  int LockFd_ = -1;
  bool ReadOnly_ = false;
  bool Open_ = false;
  TRegFile File_;
  // Stays valid while the key is open, since only OpenKey adds keys.
  std::size_t KeyIndex_ = 0;
};

std::string NonEmptyEnv(const char* Name) {
  const char* v = std::getenv(Name);
  return v ? std::string(v) : std::string();
}

}  // namespace

std::unique_ptr<TRegistryStore> CreateFileRegistryStore(std::string Directory, std::string Reason,
                                                        std::chrono::milliseconds LockWait) {
  return std::make_unique<TFileRegistryStore>(std::move(Directory), std::move(Reason), LockWait);
}

// Reason is set only when the result is empty. With just HOME=/home/u the result is
// /home/u/.config/quorvix/registry; QUORVIX_REGISTRY_DIR is taken as it stands, with nothing
// appended.
std::string RegistryDirectory(std::string& Reason) {
  const std::string own = NonEmptyEnv("QUORVIX_REGISTRY_DIR");
  if (!own.empty()) return own;
  const std::string config = NonEmptyEnv("XDG_CONFIG_HOME");
  // The base directory rules ignore a relative XDG_CONFIG_HOME.
  if (!config.empty() && config.front() == '/') return config + "/quorvix/registry";
  const std::string home = NonEmptyEnv("HOME");
  if (!home.empty()) return home + "/.config/quorvix/registry";
  Reason = "no store directory: neither QUORVIX_REGISTRY_DIR, XDG_CONFIG_HOME nor HOME is set";
  return std::string();
}

// The access mask is ignored; file permissions decide. Having no directory is no error yet: the
// first OpenKey reports it.
std::unique_ptr<TRegistryStore> CreateSystemRegistryStore(std::uint32_t) {
  std::string reason;
  std::string dir = RegistryDirectory(reason);
  return CreateFileRegistryStore(std::move(dir), std::move(reason));
}

}  // namespace quorvix
