// Standard output and standard error, written as raw bytes (no newline
// translation on any system), and messages made safe to show there.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quorvix {

// Writes and flushes; raises EInOutError when standard output cannot be written.
void WriteStdOut(std::string_view Bytes);
// Best effort; never raises.
void WriteStdErr(std::string_view Bytes) noexcept;

// How many bytes at the front of Text (never empty) make one character that
// a terminal shows as it is; 0 when the first byte must be shown escaped.
using TShownLength = std::size_t (*)(std::string_view Text);

// Valid UTF-8 that is no control character: C0, DEL, the C1 controls U+0080
// to U+009F (which a terminal takes as CSI and the like), overlong forms,
// surrogates and bytes outside any sequence are not shown.
std::size_t Utf8ShownLength(std::string_view Text);
// One byte of a single- or double-byte code page, in which bytes of 128 and
// up are letters: only C0 and DEL are not shown.
std::size_t CodePageShownLength(std::string_view Text);

// Text as one line, each byte that ShownLength does not take escaped:
// \n, \r, \t, any other as \xHH.
std::string EscapeForConsole(std::string_view Text, TShownLength ShownLength);

// Text as one line of a message in the system's console encoding: UTF-8 on
// posix systems, the ANSI code page on Windows.
std::string ConsoleLine(std::string_view Text);

}  // namespace quorvix
