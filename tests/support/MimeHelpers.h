// Whole-string forms of the lenient Base64 decoder that only the tests, the
// fuzz targets and the benchmarks need; the product decodes into its own
// buffers (Base64.h).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "Base64.h"

namespace quorvix::test {

inline std::string MimeDecodeString(std::string_view Encoded) {
  std::string out;
  MimeDecodeAppend(Encoded, out);
  return out;
}

// Number of alphabet symbols in Encoded.
inline std::size_t MimeSymbolCount(std::string_view Encoded) noexcept {
  std::size_t symbols = 0;
  for (const char c : Encoded) symbols += IsMimeSymbol(static_cast<unsigned char>(c));
  return symbols;
}

// Length of the decoding of Encoded, without decoding it.
inline std::size_t MimeDecodedLength(std::string_view Encoded) noexcept {
  return MimeLengthOfSymbols(MimeSymbolCount(Encoded));
}

}  // namespace quorvix::test
