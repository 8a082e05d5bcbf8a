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

// Terminals here read UTF-8: a byte of 0x80 to 0x9F alone, or U+0080 to
// U+009F, would start a control sequence.
std::string ConsoleLine(std::string_view Text) {
  return EscapeForConsole(Text, Utf8ShownLength);
}

}  // namespace quorvix
