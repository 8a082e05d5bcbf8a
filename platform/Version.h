// The version resource of the running executable.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quorvix {

// One string per key, in the order of Keys, read from the string table of the
// first translation in the running executable's version resource. A missing
// string, or a missing resource, gives an empty string; nothing raises.
std::vector<std::string> ReadExecutableVersionStrings(const std::vector<std::string_view>& Keys);

}  // namespace quorvix
