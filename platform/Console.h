// Standard output and standard error, written as raw bytes (no newline
// translation on any system).
#pragma once

#include <string_view>

namespace quorvix {

// Writes and flushes; raises EInOutError when standard output cannot be written.
void WriteStdOut(std::string_view Bytes);
// Best effort; never raises.
void WriteStdErr(std::string_view Bytes) noexcept;

}  // namespace quorvix
