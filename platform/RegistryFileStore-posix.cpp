// The registry service on posix systems: the settings file store, one
// REGEDIT4 file per root key (format in RegistryFile.h, location, locking and
// limits in RegistryFileStore.h).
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
#include "Posix.h"
#include "Registry.h"
#include "RegistryFile.h"
#include "RegistryFileStore.h"
#include "SysUtils.h"

namespace quorvix {

namespace {

constexpr const char* kLockName = "registry.lock";
constexpr std::chrono::milliseconds kLockRetry{10};

std::string Quoted(const std::string& Path) {
  return "'" + Path + "'";
}

bool HasLineBreakOrNul(std::string_view Name) {
  return Name.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

std::string WithoutTrailingSlashes(std::string Path) {
  while (Path.size() > 1 && Path.back() == '/') Path.pop_back();
  return Path;
}

// The folder Path lies in.
std::string ParentOf(std::string Path) {
  Path = WithoutTrailingSlashes(std::move(Path));
  const std::size_t slash = Path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? std::string("/") : Path.substr(0, slash);
}

// Where the levels below Base begin in Dir; npos when Dir is not below Base.
std::size_t LevelsBelow(const std::string& Dir, const std::string& Base) {
  if (Base.empty()) return std::string::npos;
  if (Base == ".") return Dir.find('/') == std::string::npos ? 0 : std::string::npos;
  if (Base == "/") return Dir.size() > 1 && Dir.front() == '/' ? 1 : std::string::npos;
  if (Dir.size() > Base.size() && Dir.compare(0, Base.size(), Base) == 0 &&
      Dir[Base.size()] == '/') {
    return Base.size() + 1;
  }
  return std::string::npos;
}

// Creates the missing folders of Dir below Base, each private to the user.
// Base itself must exist: the store makes its own folders, not the user's.
bool MakeDirectories(const std::string& Dir, const std::string& Base, std::string& Why) {
  struct stat st;
  if (::stat(Dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return true;
    Why = Quoted(Dir) + " is not a directory";
    return false;
  }
  const bool baseFound = ::stat(Base.c_str(), &st) == 0;
  const int baseError = errno;
  if (!baseFound || !S_ISDIR(st.st_mode)) {
    Why = "cannot create the store folder " + Quoted(Dir) + ": " + Quoted(Base) +
          (baseFound ? " is not a directory" : ": " + SystemErrorText(baseError)) +
          "; the store creates only its own folders, inside an existing one";
    return false;
  }
  for (std::size_t at = LevelsBelow(Dir, Base);;) {
    const std::size_t slash = Dir.find('/', at);
    const std::string part = Dir.substr(0, slash);
    if (slash == at) {
      // an empty level ("a//b")
    } else if (::mkdir(part.c_str(), 0700) == 0) {
      ::chmod(part.c_str(), 0700);  // whatever the umask left
    } else if (errno != EEXIST) {
      Why = "cannot create directory " + Quoted(part) + ": " + SystemErrorText(errno);
      return false;
    }
    if (slash == std::string::npos) break;
    at = slash + 1;
  }
  if (::stat(Dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    Why = Quoted(Dir) + " is not a directory";
    return false;
  }
  return true;
}

// Refuses a part of the store that another user put there or may change: one
// owned by anybody but this user or root (as ssh does), or writable by group
// or others. What names the part for the message.
bool CheckOwnership(const struct stat& St, const std::string& What, const std::string& Path,
                    std::string& Why) {
  const uid_t me = ::geteuid();
  if (St.st_uid != me && St.st_uid != 0) {
    Why = What + " " + Quoted(Path) + " belongs to another user (UID " + std::to_string(St.st_uid) +
          "), neither to this one (UID " + std::to_string(me) +
          ") nor to root; the store is left as it is";
    return false;
  }
  if ((St.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    char mode[16];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(St.st_mode & 07777));
    Why = What + " " + Quoted(Path) + " may be written by " +
          ((St.st_mode & S_IWOTH) != 0 ? "other users" : "its group") + " (mode " + mode +
          "); only its owner may write it, and the store is left as it is";
    return false;
  }
  return true;
}

// A descriptor closed with its holder.
struct TOpenFile {
  explicit TOpenFile(int Descriptor) : Fd(Descriptor) {}
  ~TOpenFile() {
    if (Fd >= 0) ::close(Fd);
  }
  TOpenFile(const TOpenFile&) = delete;
  TOpenFile& operator=(const TOpenFile&) = delete;
  const int Fd;
};

// The size limit as messages give it: in bytes, and in MiB.
std::string SizeLimitText() {
  return std::to_string(kRegistryFileSizeLimit) + " bytes (" +
         std::to_string(kRegistryFileSizeLimit >> 20) + " MiB)";
}

// Refuses what is not a regular file of at most kRegistryFileSizeLimit bytes
// that only this user or root may have written.
bool CheckStoreFile(const struct stat& St, const std::string& Path, std::string& Why) {
  if (!S_ISREG(St.st_mode)) {
    Why = "the store file is " + KindWording(KindOf(St.st_mode)) + "; it is left as it is";
    return false;
  }
  if (St.st_size > static_cast<off_t>(kRegistryFileSizeLimit)) {
    Why = "the store file holds " + std::to_string(St.st_size) + " bytes, over the limit of " +
          SizeLimitText() + "; it is left as it is";
    return false;
  }
  return CheckOwnership(St, "the store file", Path, Why);
}

// All of Fd, which must not hold more than kRegistryFileSizeLimit bytes (it
// may have grown since it was looked at).
bool ReadUpToLimit(int Fd, std::string& Text, std::string& Why) {
  char buf[65536];
  for (;;) {
    const ssize_t got = ::read(Fd, buf, sizeof buf);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      Why = "cannot read: " + SystemErrorText(errno);
      return false;
    }
    if (got == 0) return true;
    if (Text.size() + static_cast<std::size_t>(got) > kRegistryFileSizeLimit) {
      Why = "the store file grew over the limit of " + SizeLimitText() +
            " while it was read; it is left as it is";
      return false;
    }
    Text.append(buf, static_cast<std::size_t>(got));
  }
}

// Reads the store file Path, unless there is none. The file is
// looked at before it is opened, so that a named pipe or a device is never
// opened, and opened without blocking, in case it was swapped meanwhile.
bool ReadStoreFile(const std::string& Path, std::string& Text, bool& Exists, std::string& Why) {
  Text.clear();
  struct stat st;
  Exists = ::stat(Path.c_str(), &st) == 0;
  if (!Exists) {
    if (errno == ENOENT) return true;
    Why = "cannot open: " + SystemErrorText(errno);
    return false;
  }
  if (!CheckStoreFile(st, Path, Why)) return false;
  const TOpenFile file(::open(Path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (file.Fd < 0 || ::fstat(file.Fd, &st) != 0) {
    Why = "cannot open: " + SystemErrorText(errno);
    return false;
  }
  if (!CheckStoreFile(st, Path, Why)) return false;
  Text.reserve(static_cast<std::size_t>(st.st_size));
  return ReadUpToLimit(file.Fd, Text, Why);
}

class TFileRegistryStore final : public TRegistryStore {
 public:
  TFileRegistryStore(TRegistryLocation Location, std::chrono::milliseconds LockWait)
      : Dir_(std::move(Location.Directory)),
        Base_(std::move(Location.Base)),
        DirReason_(std::move(Location.Reason)),
        LockWait_(LockWait) {
    Dir_ = WithoutTrailingSlashes(std::move(Dir_));
    Base_ = WithoutTrailingSlashes(std::move(Base_));
    if (LevelsBelow(Dir_, Base_) == std::string::npos) Base_ = ParentOf(Dir_);
  }
  ~TFileRegistryStore() override { CloseKey(); }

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
    if (HasLineBreakOrNul(Path)) return Fail("a key name holds a line break or a NUL byte");

    std::string why;
    if (CanCreate) {
      if (!MakeDirectories(Dir_, Base_, why)) return Fail(why);
    } else if (::access(Dir_.c_str(), F_OK) != 0) {
      return Fail("the key " + Quoted(std::string(Path)) + " does not exist");
    }
    if (!CheckFolder(why) || !Lock(why) || !Load(why)) return Fail(why);

    std::ptrdiff_t index = File_.FindKey(Path);
    if (index < 0) {
      if (!CanCreate) return Fail("the key " + Quoted(std::string(Path)) + " does not exist");
      index = static_cast<std::ptrdiff_t>(File_.AddKey(Path));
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
    return Open_ && TRegistryFile::FindValue(File_.Keys[KeyIndex_], Name) != nullptr;
  }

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
    TRegistryFileKey& key = File_.Keys[KeyIndex_];
    TRegistryFileValue* existing = TRegistryFile::FindValue(key, Name);
    const TRegistryFileValue before = existing ? *existing : TRegistryFileValue{};
    if (existing) {
      existing->Type = Type;
      existing->Data.assign(Data);
    } else {
      key.Values.push_back(TRegistryFileValue{std::string(Name), Type, std::string(Data)});
    }
    std::string why;
    if (Commit(why)) return true;
    // Keep the picture in memory equal to the file.
    if (existing) {
      *TRegistryFile::FindValue(key, Name) = before;
    } else {
      key.Values.pop_back();
    }
    Reason_ = why;
    return false;
  }

  std::string LastError() const override {
    const std::string where =
        FilePath_.empty() ? (Dir_.empty() ? std::string() : " " + Dir_) : " " + FilePath_;
    std::string text = "settings store" + where + ": " + (Reason_.empty() ? "no error" : Reason_);
    // A folder this user cannot create or write (a home folder that is not
    // theirs, say) is no fault of the store: say how to put it elsewhere.
    if (!Reason_.empty() && !Dir_.empty() && ::access(Dir_.c_str(), W_OK) != 0) {
      text += "; the folder " + Quoted(Dir_) +
              " cannot be used, QUORVIX_REGISTRY_DIR chooses another one";
    }
    return text;
  }

 private:
  bool Fail(std::string Why) {
    CloseKey();
    Reason_ = std::move(Why);
    return false;
  }

  bool CheckFolder(std::string& Why) const {
    struct stat st;
    if (::stat(Dir_.c_str(), &st) != 0) {
      Why = "cannot look at the store folder " + Quoted(Dir_) + ": " + SystemErrorText(errno);
      return false;
    }
    return CheckOwnership(st, "the store folder", Dir_, Why);
  }

  bool Lock(std::string& Why) {
    const std::string path = Dir_ + "/" + kLockName;
    ReadOnly_ = false;
    // Without blocking, even on a named pipe in the lock file's place: the
    // descriptor is only locked, never read.
    LockFd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    if (LockFd_ < 0 && (errno == EACCES || errno == EROFS || errno == EPERM)) {
      // A store we may not write: lock it if its lock file is there, and
      // refuse any change later.
      ReadOnly_ = true;
      LockFd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
      if (LockFd_ < 0 && errno == ENOENT) return true;
    }
    if (LockFd_ < 0) {
      Why = "cannot open the lock file " + Quoted(path) + ": " + SystemErrorText(errno);
      return false;
    }
    // Another user's lock file could be held by that user for ever.
    struct stat st;
    if (::fstat(LockFd_, &st) != 0) {
      Why = "cannot look at the lock file " + Quoted(path) + ": " + SystemErrorText(errno);
      return false;
    }
    if (!CheckOwnership(st, "the lock file", path, Why)) return false;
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
    std::string text;
    bool exists = false;
    if (!ReadStoreFile(FilePath_, text, exists, Why)) return false;
    if (!exists) return true;  // an empty store
    std::string error;
    if (!ParseRegistryFile(text, RootName_, File_, error)) {
      Why = error + "; the file is left as it is";
      return false;
    }
    return true;
  }

  bool Commit(std::string& Why) {
    if (ReadOnly_) {
      Why = "the store directory " + Quoted(Dir_) + " may not be written";
      return false;
    }
    const std::string text = FormatRegistryFile(File_, RootName_);
    // Never write what the next run would refuse to read.
    if (text.size() > kRegistryFileSizeLimit) {
      Why = "the store file would grow to " + std::to_string(text.size()) +
            " bytes, over the limit of " + SizeLimitText() + " that is read; it is left as it is";
      return false;
    }
    // The data file is private: it will hold passwords.
    try {
      TAtomicFileWriter out(FilePath_, TReplaceOptions{0600});
      out.Write(text);
      out.Commit();
    } catch (const EInOutError& e) {
      Why = e.Message();
      return false;
    }
    return true;
  }

  std::string Dir_;
  std::string Base_;
  std::string DirReason_;
  std::chrono::milliseconds LockWait_;
  std::string RootName_;
  std::string FilePath_;
  std::string Reason_;
  int LockFd_ = -1;
  bool ReadOnly_ = false;
  bool Open_ = false;
  TRegistryFile File_;
  std::size_t KeyIndex_ = 0;
};

std::string NonEmptyEnv(const char* Name) {
  const char* v = std::getenv(Name);
  return v ? std::string(v) : std::string();
}

}  // namespace

std::unique_ptr<TRegistryStore> CreateFileRegistryStore(TRegistryLocation Location,
                                                        std::chrono::milliseconds LockWait) {
  return std::make_unique<TFileRegistryStore>(std::move(Location), LockWait);
}

std::unique_ptr<TRegistryStore> CreateFileRegistryStore(std::string Directory, std::string Reason,
                                                        std::chrono::milliseconds LockWait) {
  return CreateFileRegistryStore(TRegistryLocation{std::move(Directory), {}, std::move(Reason)},
                                 LockWait);
}

TRegistryLocation RegistryLocation() {
  const std::string own = NonEmptyEnv("QUORVIX_REGISTRY_DIR");
  if (!own.empty()) return {own, ParentOf(own), {}};
  const std::string config = NonEmptyEnv("XDG_CONFIG_HOME");
  // The base directory rules ignore a relative XDG_CONFIG_HOME.
  if (!config.empty() && config.front() == '/')
    return {config + "/quorvix/registry", ParentOf(config), {}};
  const std::string home = NonEmptyEnv("HOME");
  // The home folder is the user's: made by whoever made the account, never here.
  if (!home.empty()) return {home + "/.config/quorvix/registry", home, {}};
  return {
      {}, {}, "no store directory: neither QUORVIX_REGISTRY_DIR, XDG_CONFIG_HOME nor HOME is set"};
}

std::unique_ptr<TRegistryStore> CreateSystemRegistryStore(std::uint32_t) {
  return CreateFileRegistryStore(RegistryLocation());
}

}  // namespace quorvix
