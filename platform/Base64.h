// Lenient Base64 (MIME) decoding: bytes outside the standard alphabet are
// skipped wherever they stand, '=' included; leftover symbols at the end give
// two bytes (three symbols), one byte (two) or nothing (one), and the unused
// low bits are dropped unchecked.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quorvix {

// The alphabet's value of C (0 to 63), or -1 for a byte outside it.
constexpr int MimeSymbolValue(unsigned char C) noexcept {
  if (C >= 'A' && C <= 'Z') return C - 'A';
  if (C >= 'a' && C <= 'z') return C - 'a' + 26;
  if (C >= '0' && C <= '9') return C - '0' + 52;
  if (C == '+') return 62;
  if (C == '/') return 63;
  return -1;
}
constexpr bool IsMimeSymbol(unsigned char C) noexcept {
  return MimeSymbolValue(C) >= 0;
}

// How decoded bytes are put out: as they are, or as a report's data line
// shows them, CR and LF as '|' and TAB as a blank.
enum class TMimeShow { Bytes, ReportLine };

// Writes the decoding of Encoded at Out and returns the end of the decoded
// bytes. Out must have room for MimeDecodedLength(Encoded) bytes and one more,
// which may be overwritten.
char* MimeDecodeTo(std::string_view Encoded, char* Out, TMimeShow Show = TMimeShow::Bytes) noexcept;

// Appends the decoding of Encoded to Out.
void MimeDecodeAppend(std::string_view Encoded, std::string& Out,
                      TMimeShow Show = TMimeShow::Bytes);

inline std::string MimeDecodeString(std::string_view Encoded) {
  std::string out;
  MimeDecodeAppend(Encoded, out);
  return out;
}

// Number of alphabet symbols in Encoded, and the decoded length they make.
std::size_t MimeSymbolCount(std::string_view Encoded) noexcept;
constexpr std::size_t MimeLengthOfSymbols(std::size_t Symbols) noexcept {
  return Symbols / 4 * 3 + (Symbols % 4 == 3 ? 2 : Symbols % 4 == 2 ? 1 : 0);
}
// Length of the decoding of Encoded, without decoding it.
inline std::size_t MimeDecodedLength(std::string_view Encoded) noexcept {
  return MimeLengthOfSymbols(MimeSymbolCount(Encoded));
}

}  // namespace quorvix
