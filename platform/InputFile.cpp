#include "InputFile.h"

#include <algorithm>
#include <cstring>

namespace quorvix {

// A read that starts at or past the end gives 0; otherwise Count is cut to the bytes left, so 10
// bytes with Offset 8 and Count 5 give 2.
std::size_t TMemorySource::ReadAt(std::uint64_t Offset, char* Buffer, std::size_t Count) {
  if (Offset >= Bytes_.size()) return 0;
  const std::size_t n =
      std::min<std::size_t>(Count, static_cast<std::size_t>(Bytes_.size() - Offset));
  std::memcpy(Buffer, Bytes_.data() + Offset, n);
  return n;
}

}  // namespace quorvix
