#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "Files.h"
#include "SysUtils.h"

namespace quorvix {

namespace {

constexpr std::uint64_t kWritebackStep = 8 << 20;

std::string ErrorText(int code) {
  return std::strerror(code);
}

std::string DirectoryOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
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

TAtomicFileWriter::TAtomicFileWriter(std::string Path) : Path_(std::move(Path)) {
  // A file-size limit must show up as a failed write, not end the process with
  // the temporary file left behind.
  ::signal(SIGXFSZ, SIG_IGN);
  const std::size_t slash = Path_.rfind('/');
  const std::string base = slash == std::string::npos ? Path_ : Path_.substr(slash + 1);
  const std::string dir = slash == std::string::npos ? std::string() : Path_.substr(0, slash + 1);
  TempPath_ = dir + "." + base + ".XXXXXX";
  const int fd = ::mkstemp(TempPath_.data());
  if (fd < 0) {
    const int code = errno;
    TempPath_.clear();
    Fail("cannot create '" + Path_ + "'", code);
  }
  Handle_ = fd;
  ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  // mkstemp makes the file private; give the report the mode an existing one
  // has, or the usual mode of a new file.
  struct stat st;
  mode_t mode;
  if (::stat(Path_.c_str(), &st) == 0) {
    mode = st.st_mode & 07777;
  } else {
    const mode_t mask = ::umask(022);
    ::umask(mask);
    mode = 0666 & ~mask;
  }
  ::fchmod(fd, mode);
}

TAtomicFileWriter::~TAtomicFileWriter() noexcept {
  CloseHandle();
  if (!Committed_ && !TempPath_.empty()) ::unlink(TempPath_.c_str());
}

void TAtomicFileWriter::CloseHandle() noexcept {
  if (Handle_ >= 0) {
    ::close(static_cast<int>(Handle_));
    Handle_ = -1;
  }
}

void TAtomicFileWriter::Fail(const std::string& What, int ErrorCode) {
  CloseHandle();
  if (!TempPath_.empty()) {
    ::unlink(TempPath_.c_str());
    TempPath_.clear();
  }
  throw EInOutError(What + ": " + ErrorText(ErrorCode));
}

void TAtomicFileWriter::WriteRaw(std::string_view Bytes) {
  if (Handle_ < 0) throw EInOutError("cannot write '" + Path_ + "': writer is closed");
  const int fd = static_cast<int>(Handle_);
  while (!Bytes.empty()) {
    const ssize_t put = ::write(fd, Bytes.data(), Bytes.size());
    if (put < 0) {
      if (errno == EINTR) continue;
      Fail("cannot write '" + Path_ + "'", errno);
    }
    Bytes.remove_prefix(static_cast<std::size_t>(put));
    Written_ += static_cast<std::uint64_t>(put);
  }
#if defined(__linux__)
  // Start writing back what has piled up, so that the flush at Commit finds
  // little left to do: the kernel's flusher works beside the conversion.
  if (Written_ - WritebackFrom_ >= kWritebackStep) {
    ::sync_file_range(fd, static_cast<off_t>(WritebackFrom_),
                      static_cast<off_t>(Written_ - WritebackFrom_), SYNC_FILE_RANGE_WRITE);
    WritebackFrom_ = Written_;
  }
#endif
}

void TAtomicFileWriter::Commit() {
  Flush();
  const int fd = static_cast<int>(Handle_);
  if (::fsync(fd) != 0) Fail("cannot write '" + Path_ + "'", errno);
  if (::close(fd) != 0) {
    Handle_ = -1;
    Fail("cannot write '" + Path_ + "'", errno);
  }
  Handle_ = -1;
  if (::rename(TempPath_.c_str(), Path_.c_str()) != 0) {
    Fail("cannot replace '" + Path_ + "'", errno);
  }
  Committed_ = true;
  // Make the rename itself durable.
  const int dirFd = ::open(DirectoryOf(Path_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd >= 0) {
    ::fsync(dirFd);
    ::close(dirFd);
  }
}

}  // namespace quorvix
