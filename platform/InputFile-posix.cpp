#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "Files.h"
#include "InputFile.h"
#include "SysUtils.h"

namespace quorvix {

TInputFile::TInputFile(std::string Path) : Path_(std::move(Path)) {
  if (Path_.find('\0') != std::string::npos) throw EInOutError("cannot open '" + Path_ + "'");
  // Without blocking: a named pipe put in the file's place after it was
  // looked at must not hold the run until a writer comes. Anything but a
  // regular file is refused here, whatever stood at the path before.
  const int fd = ::open(Path_.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) throw EInOutError("cannot open '" + Path_ + "': " + SystemErrorText(errno));
  Handle_ = fd;
  const std::string problem = OpenedFileProblem(fd);
  struct stat st;
  if (!problem.empty() || ::fstat(fd, &st) != 0) {
    const std::string reason = problem.empty() ? SystemErrorText(errno) : problem;
    ::close(fd);
    Handle_ = -1;
    throw EInOutError("cannot open '" + Path_ + "': " + reason);
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  if (st.st_size > 0) Size_ = static_cast<std::uint64_t>(st.st_size);
#if defined(POSIX_FADV_SEQUENTIAL)
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
}

TInputFile::~TInputFile() noexcept {
  if (Handle_ >= 0) ::close(static_cast<int>(Handle_));
}

std::size_t TInputFile::ReadAt(std::uint64_t Offset, char* Buffer, std::size_t Count) {
  std::size_t done = 0;
  while (done < Count) {
    const ssize_t got = ::pread(static_cast<int>(Handle_), Buffer + done, Count - done,
                                static_cast<off_t>(Offset + done));
    if (got < 0) {
      if (errno == EINTR) continue;
      throw EInOutError("cannot read '" + Path_ + "': " + SystemErrorText(errno));
    }
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  return done;
}

}  // namespace quorvix
