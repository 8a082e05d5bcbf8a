#include <unistd.h>

#include <cerrno>

#include "Console.h"
#include "SysUtils.h"

namespace quorvix {

namespace {

bool WriteAll(int fd, std::string_view bytes) noexcept {
  while (!bytes.empty()) {
    const ssize_t put = ::write(fd, bytes.data(), bytes.size());
    if (put < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(put));
  }
  return true;
}

}  // namespace

void WriteStdOut(std::string_view Bytes) {
  if (!WriteAll(STDOUT_FILENO, Bytes)) {
    throw EInOutError("cannot write to standard output: " + SystemErrorText(errno));
  }
}

void WriteStdErr(std::string_view Bytes) noexcept {
  WriteAll(STDERR_FILENO, Bytes);
}

}  // namespace quorvix
