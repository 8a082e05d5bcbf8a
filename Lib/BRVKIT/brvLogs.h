// Diagnostic log of the shared library. In this program the sink discards
// every message: both calls return normally, keep no state and write nothing.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string_view>

namespace quorvix {

void Log(std::string_view Message, std::int32_t Level = 0, std::uint8_t Kind = 0) noexcept;

// Args are not applied to Fmt, so a mismatch between them has no effect.
void LogFmt(std::string_view Fmt, std::initializer_list<std::string_view> Args,
            std::int32_t Level = 0, std::uint8_t Kind = 0) noexcept;

}  // namespace quorvix
