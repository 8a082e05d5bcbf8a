/*
 * Turns a Windows error code into text that can end a message, or into its number when the system
 * has no text.
 */
#include <windows.h>

#include <cstdio>

#include "SysUtils.h"

namespace quorvix {

std::string SystemErrorText(int Code) {
  const DWORD code = static_cast<DWORD>(Code);
  char* text = nullptr;
  // The system allocates the buffer, which LocalFree must release; without IGNORE_INSERTS, a text
  // holding %1 would ask for arguments not given here.
  const DWORD n = ::FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
  std::string result;
  if (n != 0 && text != nullptr) result.assign(text, n);
  if (text != nullptr) ::LocalFree(text);
  // "Access is denied.\r\n" becomes "Access is denied".
  while (!result.empty() && (result.back() == '\r' || result.back() == '\n' ||
                             result.back() == '.' || result.back() == ' ')) {
    result.pop_back();
  }
  if (result.empty()) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "system error %lu", static_cast<unsigned long>(code));
    result = buf;
  }
  return result;
}

}  // namespace quorvix
