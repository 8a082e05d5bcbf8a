/*
 * Callers still build and pass their arguments, which the empty bodies then drop.
 */
#include "brvLogs.h"

namespace quorvix {

void Log(std::string_view, std::int32_t, std::uint8_t) noexcept {}

void LogFmt(std::string_view, std::initializer_list<std::string_view>, std::int32_t,
            std::uint8_t) noexcept {}

}  // namespace quorvix
