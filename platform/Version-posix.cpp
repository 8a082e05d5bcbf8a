#include "Version.h"

namespace quorvix {

// Executables here carry no version resource.
std::vector<std::string> ReadExecutableVersionStrings(const std::vector<std::string_view>& Keys) {
  return std::vector<std::string>(Keys.size());
}

}  // namespace quorvix
