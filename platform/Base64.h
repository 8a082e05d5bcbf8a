// Lenient Base64 (MIME) decoding: bytes outside the standard alphabet are
// skipped wherever they stand, '=' included; leftover symbols at the end give
// two bytes (three symbols), one byte (two) or nothing (one), and the unused
// low bits are dropped unchecked.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quorvix {

// Appends the decoding of Encoded to Out.
void MimeDecodeAppend(std::string_view Encoded, std::string& Out);

inline std::string MimeDecodeString(std::string_view Encoded) {
  std::string out;
  MimeDecodeAppend(Encoded, out);
  return out;
}

// Length of the decoding of Encoded, without decoding it.
std::size_t MimeDecodedLength(std::string_view Encoded) noexcept;

}  // namespace quorvix
