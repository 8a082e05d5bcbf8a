#include "Files.h"

namespace quorvix {

std::string ChangeFileExt(std::string_view Path, std::string_view Extension) {
  const std::size_t last = Path.find_last_of(".\\:/");
  std::string result;
  if (last != std::string_view::npos && Path[last] == '.') {
    result.assign(Path.substr(0, last));
  } else {
    result.assign(Path);
  }
  result.append(Extension);
  return result;
}

}  // namespace quorvix
