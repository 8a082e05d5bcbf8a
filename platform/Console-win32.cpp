#include <windows.h>

#include "Console.h"
#include "SysUtils.h"

namespace quorvix {

namespace {

// WriteFile on the standard handle passes the bytes through untouched, unlike
// the C run-time's text mode, which would turn LF into CR LF.
bool WriteAll(DWORD which, std::string_view bytes) noexcept {
  const HANDLE h = ::GetStdHandle(which);
  if (h == nullptr || h == INVALID_HANDLE_VALUE) return bytes.empty();
  while (!bytes.empty()) {
    const DWORD want = bytes.size() > (1u << 30) ? (1u << 30) : static_cast<DWORD>(bytes.size());
    DWORD put = 0;
    if (!::WriteFile(h, bytes.data(), want, &put, nullptr) || put == 0) return false;
    bytes.remove_prefix(put);
  }
  return true;
}

}  // namespace

void WriteStdOut(std::string_view Bytes) {
  if (!WriteAll(STD_OUTPUT_HANDLE, Bytes)) {
    throw EInOutError("cannot write to standard output: " +
                      SystemErrorText(static_cast<int>(::GetLastError())));
  }
}

void WriteStdErr(std::string_view Bytes) noexcept {
  WriteAll(STD_ERROR_HANDLE, Bytes);
}

// Messages are in the ANSI code page, whose bytes of 128 and up are letters.
std::string ConsoleLine(std::string_view Text) {
  return EscapeForConsole(Text, CodePageShownLength);
}

}  // namespace quorvix
