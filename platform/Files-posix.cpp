#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "CommitSteps.h"
#include "Files.h"
#include "Posix.h"
#include "SysUtils.h"

namespace quorvix {

namespace {

constexpr std::uint64_t kFlushStep = 8 << 20;

TCommitStepHook gCommitStepHook = nullptr;

// 0 when Step may run, else the error it is to fail with.
int StepFault(TCommitStep Step) {
  return gCommitStepHook != nullptr ? gCommitStepHook(Step) : 0;
}

// Temporary files are named ".quorvix-" plus six random characters plus
// ".tmp": short and of fixed length, so that any legal report name or path
// still works, and recognisable, so that a later run can remove what a killed
// one left. They carry the sticky bit from birth until they have their final
// name: a mark that means nothing on a regular file to Linux and that nobody
// sets by chance. A writer holds an exclusive flock on its temporary file for
// as long as it lives. A leftover is a file of that name and mark, owned by
// the user, with no other name, whose lock can be taken and that this process
// does not have open (as its input, say): nothing else is ever removed,
// whoever owns the folder, and no folder lock is needed.
constexpr std::string_view kTempPrefix = kTemporaryNamePrefix;
constexpr std::string_view kTempSuffix = kTemporaryNameSuffix;
constexpr std::size_t kTempRandom = 6;
constexpr std::size_t kTempNameLength = kTempPrefix.size() + kTempRandom + kTempSuffix.size();
constexpr std::string_view kTempAlphabet = "0123456789abcdefghijklmnopqrstuvwxyz";
constexpr mode_t kPendingMark = S_ISVTX;

bool IsTempName(std::string_view Name) {
  if (Name.size() != kTempNameLength || Name.substr(0, kTempPrefix.size()) != kTempPrefix ||
      Name.substr(kTempPrefix.size() + kTempRandom) != kTempSuffix) {
    return false;
  }
  for (const char c : Name.substr(kTempPrefix.size(), kTempRandom)) {
    if (kTempAlphabet.find(c) == std::string_view::npos) return false;
  }
  return true;
}

std::string NewTempName() {
  static std::uint64_t state = 0;
  if (state == 0) {
    struct timespec now;
    ::clock_gettime(CLOCK_REALTIME, &now);
    state =
        (static_cast<std::uint64_t>(now.tv_nsec) ^ (static_cast<std::uint64_t>(now.tv_sec) << 30) ^
         (static_cast<std::uint64_t>(::getpid()) << 44)) |
        1;
  }
  // splitmix64
  std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  z ^= z >> 31;
  std::string name(kTempPrefix);
  for (std::size_t i = 0; i < kTempRandom; ++i, z /= kTempAlphabet.size()) {
    name.push_back(kTempAlphabet[z % kTempAlphabet.size()]);
  }
  name.append(kTempSuffix);
  return name;
}

// Named temporary files of writers in progress, for the interrupt handlers.
// Plain atomics: the handlers may run between any two instructions.
struct TPendingFile {
  std::atomic<int> Dir{-1};  // -1: free; -2: being filled
  char Name[kTempNameLength + 1] = {};
};
static_assert(std::atomic<int>::is_always_lock_free);
TPendingFile gPending[8];

int AddPending(int Dir, const std::string& Name) {
  for (int i = 0; i < static_cast<int>(std::size(gPending)); ++i) {
    int expected = -1;
    if (!gPending[i].Dir.compare_exchange_strong(expected, -2)) continue;
    std::memcpy(gPending[i].Name, Name.data(), kTempNameLength);
    gPending[i].Name[kTempNameLength] = '\0';
    gPending[i].Dir.store(Dir);
    return i;
  }
  return -1;
}

void DropPending(int& Slot) noexcept {
  if (Slot >= 0) gPending[Slot].Dir.store(-1);
  Slot = -1;
}

std::string DirectoryOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string BaseOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The report's folder, by which every later step names its files: only the
// last part of a long path then counts against the system's limits. A folder
// that may be searched but not read still serves, without the clean-up.
int OpenDirectory(const std::string& Dir) {
  int fd = ::open(Dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0 && errno == EACCES) fd = ::open(Dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  return fd;
}

// Whether this process has a descriptor other than Own open on the file St
// describes. Looked up in /proc, else by trying every descriptor number up to
// a bound.
bool OpenHere(const struct stat& St, int Own) noexcept {
  const auto same = [&St, Own](int Fd) {
    struct stat st;
    return Fd != Own && ::fstat(Fd, &st) == 0 && st.st_dev == St.st_dev && st.st_ino == St.st_ino;
  };
  if (DIR* d = ::opendir("/proc/self/fd")) {
    bool found = false;
    while (const struct dirent* e = ::readdir(d)) {
      if (e->d_name[0] >= '0' && e->d_name[0] <= '9' && same(std::atoi(e->d_name))) found = true;
    }
    ::closedir(d);
    return found;
  }
  struct rlimit limit;
  const rlim_t bound =
      ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < 65536 ? limit.rlim_cur : 65536;
  for (rlim_t fd = 0; fd < bound; ++fd) {
    if (same(static_cast<int>(fd))) return true;
  }
  return false;
}

// Whether Fd, opened as Name in Dir, is a leftover of a writer of this user
// that is gone (see kTempPrefix). Fd is left locked when it is.
bool IsLeftover(int Dir, const char* Name, int Fd) noexcept {
  struct stat held, named;
  return ::fstat(Fd, &held) == 0 && S_ISREG(held.st_mode) && held.st_uid == ::geteuid() &&
         (held.st_mode & kPendingMark) != 0 && held.st_nlink == 1 && !OpenHere(held, Fd) &&
         ::flock(Fd, LOCK_EX | LOCK_NB) == 0 &&
         ::fstatat(Dir, Name, &named, AT_SYMLINK_NOFOLLOW) == 0 && named.st_dev == held.st_dev &&
         named.st_ino == held.st_ino;
}

// Removes the leftovers of this user's writers in Dir, never the file Keep.
void RemoveStaleTemporaries(int Dir, const std::string& Keep) noexcept {
  const int scan = ::openat(Dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (scan < 0) return;
  DIR* d = ::fdopendir(scan);
  if (d == nullptr) {
    ::close(scan);
    return;
  }
  while (const struct dirent* e = ::readdir(d)) {
    if (!IsTempName(e->d_name) || Keep == e->d_name) continue;
    const int fd =
        ::openat(Dir, e->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) continue;
    if (IsLeftover(Dir, e->d_name, fd)) ::unlinkat(Dir, e->d_name, 0);
    ::close(fd);
  }
  ::closedir(d);
}

// Whether names in Dir may be added but not removed: a file linked there
// could not be renamed or removed again. Unknown (no such flags on this file
// system, a folder opened only for search) counts as no.
bool IsAppendOnly(int Dir) noexcept {
  int flags = 0;
  return ::ioctl(Dir, FS_IOC_GETFLAGS, &flags) == 0 && (flags & FS_APPEND_FL) != 0;
}

// A file without a name can be given one only through /proc (or with a
// privilege); without either, a named temporary file is used instead.
bool CanBeNamed(int Fd) {
  char proc[40];
  std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", Fd);
  struct stat st;
  return ::stat(proc, &st) == 0;
}

// Gives the unnamed file Fd a fresh temporary name in Dir; 0 or an errno.
int LinkTemporary(int Fd, int Dir, std::string& Name) {
  char proc[40];
  std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", Fd);
  for (int attempt = 0; attempt < 100; ++attempt) {
    Name = NewTempName();
    if (::linkat(AT_FDCWD, proc, Dir, Name.c_str(), AT_SYMLINK_FOLLOW) == 0) return 0;
    if (errno != EEXIST && ::linkat(Fd, "", Dir, Name.c_str(), AT_EMPTY_PATH) == 0) return 0;
    if (errno != EEXIST) break;
  }
  const int code = errno;
  Name.clear();
  return code;
}

void BlockInterrupts(sigset_t& Old) {
  sigset_t set;
  sigemptyset(&set);
  for (const int s : kInterruptSignals) sigaddset(&set, s);
  ::sigprocmask(SIG_BLOCK, &set, &Old);
}

}  // namespace

bool FileExists(const std::string& Path) {
  struct stat st;
  if (Path.empty() || Path.find('\0') != std::string::npos) return false;
  return ::stat(Path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool DirectoryExists(const std::string& Path) {
  struct stat st;
  if (Path.empty() || Path.find('\0') != std::string::npos) return false;
  return ::stat(Path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string FileProblem(const std::string& Path) {
  struct stat st;
  if (Path.empty() || Path.find('\0') != std::string::npos) return "no such file";
  if (::stat(Path.c_str(), &st) != 0) {
    return errno == ENOENT ? "no such file" : SystemErrorText(errno);
  }
  return KindProblem(KindOf(st.st_mode));
}

std::string OpenedFileProblem(std::intptr_t Handle) {
  struct stat st;
  if (::fstat(static_cast<int>(Handle), &st) != 0) return SystemErrorText(errno);
  return KindProblem(KindOf(st.st_mode));
}

namespace {

// The new file's permission bits, or -1 when the file it replaces may not be
// written by this user.
int ModeFor(int Dir, const std::string& Base, int Wanted) {
  struct stat st;
  if (::fstatat(Dir, Base.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)) {
    if (::faccessat(Dir, Base.c_str(), W_OK, AT_EACCESS) != 0 &&
        (errno == EACCES || errno == EPERM)) {
      return -1;
    }
    if (Wanted < 0) return static_cast<int>(st.st_mode & 0777);
  }
  if (Wanted >= 0) return Wanted & 0777;
  const mode_t mask = ::umask(022);
  ::umask(mask);
  return static_cast<int>(0666 & ~mask);
}

// A named temporary file in Dir, born marked and then locked: a later writer
// that takes the lock first removes it, so one whose name no longer leads to
// it after the lock is given up. -1 with errno on failure; EEXIST: try again.
int CreateNamed(int Dir, const std::string& Name) {
  const int fd = ::openat(Dir, Name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                          0600 | kPendingMark);
  if (fd < 0) return -1;
  struct stat held, named;
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &held) == 0 &&
      ::fstatat(Dir, Name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
      named.st_dev == held.st_dev && named.st_ino == held.st_ino) {
    return fd;
  }
  ::close(fd);
  errno = EEXIST;
  return -1;
}

// A locked temporary file in Dir: without a name where the system allows,
// else under a fresh name, returned in Name and listed for the interrupt
// handlers in Slot before an interruption can strike. -1 with errno on
// failure.
int CreateTemporary(int Dir, std::string& Name, int& Slot) {
  int fd = ::openat(Dir, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (fd >= 0 && !CanBeNamed(fd)) {
    ::close(fd);
    fd = -1;
  }
  if (fd >= 0) {
    ::flock(fd, LOCK_EX | LOCK_NB);  // nobody else can reach it
    return fd;
  }
  sigset_t old;
  BlockInterrupts(old);
  for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
    std::string name = NewTempName();
    fd = CreateNamed(Dir, name);
    if (fd >= 0) {
      Name = std::move(name);
      Slot = AddPending(Dir, Name);
    } else if (errno != EEXIST) {
      break;
    }
  }
  const int code = errno;
  ::sigprocmask(SIG_SETMASK, &old, nullptr);
  errno = code;
  return fd;
}

// Removes the temporary file's name after a failed rename; empty when it is
// gone, else what to add to the message so that the user finds it.
std::string RemoveTemporaryName(int Dir, const std::string& Path, std::string& Name,
                                int& Slot) noexcept {
  if (Name.empty()) return std::string();
  int code = StepFault(TCommitStep::RemoveTemporary);
  if (code == 0 && ::unlinkat(Dir, Name.c_str(), 0) != 0) code = errno;
  std::string note;
  if (code != 0) {
    note = "; its temporary file '" + DirectoryOf(Path) + "/" + Name +
           "' could not be removed: " + SystemErrorText(code);
  }
  Name.clear();
  DropPending(Slot);
  return note;
}

constexpr const char* kAppendOnlyNote = " (its folder is append-only)";

// Makes a rename in Dir durable; 0 or the error. A file system that cannot
// flush a folder (EINVAL, ENOTSUP) and a folder opened only for search,
// which cannot be flushed, pass: there is nothing more to be done.
int SyncFolder(int Dir) {
  const int flags = ::fcntl(Dir, F_GETFL);
  if (flags >= 0 && (flags & O_PATH) != 0) return 0;
  int code = StepFault(TCommitStep::SyncFolder);
  if (code == 0 && ::fsync(Dir) != 0) code = errno;
  return code == EINVAL || code == ENOTSUP ? 0 : code;
}

}  // namespace

void TAtomicFileWriter::Open(TReplaceOptions Options) {
  const std::string base = BaseOf(Path_);
  if (base.empty() || Path_.find('\0') != std::string::npos) {
    throw EInOutError("cannot create '" + Path_ + "': invalid file name");
  }
  const int dir = OpenDirectory(DirectoryOf(Path_));
  if (dir < 0) {
    const int code = errno;
    Fail("cannot create '" + Path_ + "'", code);
  }
  Dir_ = dir;
  const int mode = ModeFor(dir, base, Options.Mode);
  if (mode < 0) {
    Release();
    throw EInOutError("cannot replace '" + Path_ + "': it is write-protected");
  }
  // Refused before a name is made that could not be removed again.
  if (IsAppendOnly(dir)) Fail("cannot create '" + Path_ + "'", EPERM, kAppendOnlyNote);
  RemoveStaleTemporaries(dir, base);
  const int fd = CreateTemporary(dir, TempName_, Slot_);
  if (fd < 0) {
    const int code = errno;
    Fail("cannot create '" + Path_ + "'", code);
  }
  Handle_ = fd;
  // Marked as a file a later writer may remove once this one is gone; a file
  // system that keeps no such bit leaves it unmarked, and only unmarked.
  if (::fchmod(fd, static_cast<mode_t>(mode) | kPendingMark) != 0 &&
      ::fchmod(fd, static_cast<mode_t>(mode)) != 0) {
    const int code = errno;
    Fail("cannot create '" + Path_ + "'", code);
  }
}

TAtomicFileWriter::~TAtomicFileWriter() noexcept {
  Release();
}

void TAtomicFileWriter::CloseHandle() noexcept {
  if (Handle_ >= 0) {
    ::close(static_cast<int>(Handle_));
    Handle_ = -1;
  }
}

void TAtomicFileWriter::Release() noexcept {
  AwaitFlush();
  // Unlink before closing: the lock keeps the name ours until then.
  if (!TempName_.empty()) ::unlinkat(static_cast<int>(Dir_), TempName_.c_str(), 0);
  TempName_.clear();
  DropPending(Slot_);
  CloseHandle();
  if (Dir_ >= 0) {
    ::close(static_cast<int>(Dir_));
    Dir_ = -1;
  }
}

namespace {

// Writes Bytes at Offset of file Fd, leaving its file offset alone; 0 or the
// system's error.
int WriteAt(int Fd, std::uint64_t Offset, std::string_view Bytes) {
  while (!Bytes.empty()) {
    const ssize_t put = ::pwrite(Fd, Bytes.data(), Bytes.size(), static_cast<off_t>(Offset));
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) return errno;
    if (put == 0) return EIO;
    Bytes.remove_prefix(static_cast<std::size_t>(put));
    Offset += static_cast<std::uint64_t>(put);
  }
  return 0;
}

// A descriptor of its own on the writer's file (a duplicate): the file stays
// open for it, though the writer may close its own on a failure meanwhile.
class TPosixPlacedWriter final : public TPlacedWriter {
 public:
  TPosixPlacedWriter(int Fd, std::string Path) : Fd_(Fd), Path_(std::move(Path)) {}
  ~TPosixPlacedWriter() override { ::close(Fd_); }
  void PutAt(std::uint64_t Offset, std::string_view Bytes) override {
    if (const int error = WriteAt(Fd_, Offset, Bytes); error != 0) {
      throw EInOutError("cannot write '" + Path_ + "': " + SystemErrorText(error));
    }
  }

 private:
  int Fd_;
  std::string Path_;
};

}  // namespace

std::unique_ptr<TPlacedWriter> TAtomicFileWriter::Placed() {
  if (Failed() || Handle_ < 0) return nullptr;
  const int fd = ::fcntl(static_cast<int>(Handle_), F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return nullptr;
  return std::make_unique<TPosixPlacedWriter>(fd, Path_);
}

// Every write goes to its place, never through the file offset, which a
// placed writer's descriptor shares.
void TAtomicFileWriter::WriteRaw(std::string_view Bytes) {
  if (Handle_ < 0) throw EInOutError("cannot write '" + Path_ + "': writer is closed");
  const int fd = static_cast<int>(Handle_);
  if (const int error = WriteAt(fd, Written_, Bytes); error != 0) {
    Fail("cannot write '" + Path_ + "'", error);
  }
  Written_ += Bytes.size();
  FlushBehind();
}

// The flush in hand ends first: it must not flush what no longer is there.
void TAtomicFileWriter::TruncateRaw() {
  if (Handle_ < 0) throw EInOutError("cannot write '" + Path_ + "': writer is closed");
  if (const int code = AwaitFlush(); code != 0) Fail("cannot write '" + Path_ + "'", code);
  while (::ftruncate(static_cast<int>(Handle_), 0) != 0) {
    if (errno != EINTR) Fail("cannot write '" + Path_ + "'", errno);
  }
  FlushedTo_ = 0;
}

// Flushes what is written to the disk every kFlushStep bytes, on a thread of
// its own, so that the flush at Commit finds little left to do. A disk may
// hold written data in a cache that only a flush empties, and starting the
// kernel's write-back alone left most of the report to the last flush (0.07
// of 0.1 s for a report of 127 MB). A flush still running is not waited
// for: the next step asks again.
void TAtomicFileWriter::FlushBehind() noexcept {
  if (Written_ - FlushedTo_ < kFlushStep) return;
  try {
    if (!Flusher_) {
      Flusher_ = std::make_unique<TWorker>();
    } else if (Flusher_->Busy() || AwaitFlush() != 0) {
      return;
    }
    FlushedTo_ = Written_;
    const int fd = static_cast<int>(Handle_);
    Flusher_->Start([this, fd] {
      int code = StepFault(TCommitStep::FlushBehind);
      if (code == 0 && ::fdatasync(fd) != 0) code = errno;
      if (code != 0) FlushError_ = code;
    });
  } catch (...) {
    // Without a thread the flush at Commit does it all.
  }
}

// Waits for the flush in hand; the first failure of one, or 0.
int TAtomicFileWriter::AwaitFlush() noexcept {
  if (Flusher_) {
    try {
      Flusher_->Wait();
    } catch (...) {
      // The job raises nothing.
    }
  }
  return FlushError_;
}

void TAtomicFileWriter::CommitFile() {
  if (Handle_ < 0) throw EInOutError("cannot write '" + Path_ + "': writer is closed");
  const int fd = static_cast<int>(Handle_);
  const int dir = static_cast<int>(Dir_);
  // A failure of an earlier flush may not show again in this one.
  if (const int code = AwaitFlush(); code != 0) Fail("cannot write '" + Path_ + "'", code);
  if (::fsync(fd) != 0) Fail("cannot write '" + Path_ + "'", errno);
  // The folder may have become append-only since the file was begun.
  if (IsAppendOnly(dir)) {
    Fail("cannot replace '" + Path_ + "'", EPERM,
         kAppendOnlyNote + RemoveTemporaryName(dir, Path_, TempName_, Slot_));
  }
  // From the moment the file has a name until the rename, an interruption
  // waits: the name is never left behind by one (a kill still may leave it).
  sigset_t old;
  BlockInterrupts(old);
  int code = 0;
  if (TempName_.empty()) code = LinkTemporary(fd, dir, TempName_);
  if (code == 0) code = StepFault(TCommitStep::Rename);
  if (code == 0 && ::renameat(dir, TempName_.c_str(), dir, BaseOf(Path_).c_str()) != 0) {
    code = errno;
  }
  std::string note;
  if (code == 0) {
    TempName_.clear();
    DropPending(Slot_);
  } else {
    note = RemoveTemporaryName(dir, Path_, TempName_, Slot_);
  }
  ::sigprocmask(SIG_SETMASK, &old, nullptr);
  if (code != 0) Fail("cannot replace '" + Path_ + "'", code, note);
  // The file has its final name: it is no longer one a later writer may
  // remove.
  struct stat st;
  if (::fstat(fd, &st) == 0) ::fchmod(fd, st.st_mode & ~kPendingMark & 07777);
  code = SyncFolder(dir);
  if (code != 0) {
    Fail("cannot flush the folder of '" + Path_ + "' to disk", code,
         "; the new file is in place but may not survive a crash");
  }
  Release();
}

void RemovePendingTemporaryFiles() noexcept {
  for (TPendingFile& p : gPending) {
    const int dir = p.Dir.load();
    if (dir >= 0) ::unlinkat(dir, p.Name, 0);
  }
}

TCommitStepHook SetCommitStepHook(TCommitStepHook Hook) noexcept {
  const TCommitStepHook before = gCommitStepHook;
  gCommitStepHook = Hook;
  return before;
}

}  // namespace quorvix
