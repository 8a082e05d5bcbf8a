#pragma once

#include <string_view>

namespace quorvix {

// True when S holds at least one byte and every byte is an ASCII digit.
bool IsDigits(std::string_view S) noexcept;

}  // namespace quorvix
