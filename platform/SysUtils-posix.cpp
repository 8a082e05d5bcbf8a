/*
 * Copies the C library's strerror text for an errno value into a string.
 */
#include <cstring>

#include "SysUtils.h"

namespace quorvix {

std::string SystemErrorText(int Code) {
  return std::strerror(Code);
}

}  // namespace quorvix
