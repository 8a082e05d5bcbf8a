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

// Number of alphabet symbols in Encoded, and the decoded length they make.
std::size_t MimeSymbolCount(std::string_view Encoded) noexcept;
constexpr std::size_t MimeLengthOfSymbols(std::size_t Symbols) noexcept {
  return Symbols / 4 * 3 + (Symbols % 4 == 3 ? 2 : Symbols % 4 == 2 ? 1 : 0);
}

// Writes the decoding of Encoded at Out, which must have room for exactly
// MimeDecodedLength(Encoded) bytes; nothing is written beyond them. Returns
// the end of the written bytes.
char* MimeDecodeTo(std::string_view Encoded, char* Out) noexcept;

}  // namespace quorvix
