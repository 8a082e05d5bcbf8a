#pragma once

#include <string_view>

namespace quorvix {

// True when S holds at least one byte and every byte is an ASCII digit.
// Inline: the digit check of every cell of a digits column calls it.
inline bool IsDigits(std::string_view S) noexcept {
  if (S.empty()) return false;
  for (const char c : S) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace quorvix
