/*
 * Tests text byte by byte for ASCII digits; empty text fails.
 */
#include "brvUtils.h"

namespace quorvix {

bool IsDigits(std::string_view S) noexcept {
  if (S.empty()) return false;
  for (const char c : S) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace quorvix
