#include "Base64.h"

#include <array>
#include <cstdint>
#include <cstring>

namespace quorvix {

namespace {

constexpr std::uint8_t kSkip = 0xFF;

constexpr std::array<std::uint8_t, 256> MakeTable() {
  std::array<std::uint8_t, 256> t{};
  for (auto& v : t) v = kSkip;
  for (int i = 0; i < 26; ++i) {
    t['A' + i] = static_cast<std::uint8_t>(i);
    t['a' + i] = static_cast<std::uint8_t>(26 + i);
  }
  for (int i = 0; i < 10; ++i) t['0' + i] = static_cast<std::uint8_t>(52 + i);
  t['+'] = 62;
  t['/'] = 63;
  return t;
}

constexpr std::array<std::uint8_t, 256> kTable = MakeTable();

// One table per position in a group of four: each entry is the symbol's six
// bits already shifted into place, or a bit above the 24 data bits for a byte
// outside the alphabet, so that one OR of four lookups both assembles a group
// and tells whether all four were symbols.
constexpr std::uint32_t kBad = 1u << 24;
constexpr std::array<std::uint32_t, 256> MakeShifted(int Shift) {
  std::array<std::uint32_t, 256> t{};
  for (int c = 0; c < 256; ++c) {
    t[c] = kTable[c] == kSkip ? kBad : static_cast<std::uint32_t>(kTable[c]) << Shift;
  }
  return t;
}
constexpr std::array<std::uint32_t, 256> kAt0 = MakeShifted(18);
constexpr std::array<std::uint32_t, 256> kAt1 = MakeShifted(12);
constexpr std::array<std::uint32_t, 256> kAt2 = MakeShifted(6);
constexpr std::array<std::uint32_t, 256> kAt3 = MakeShifted(0);

inline void Put3(char* Dst, std::uint32_t V) {
  Dst[0] = static_cast<char>(V >> 16);
  Dst[1] = static_cast<char>(V >> 8);
  Dst[2] = static_cast<char>(V);
}

}  // namespace

char* MimeDecodeTo(std::string_view Encoded, char* Out) noexcept {
  const auto* src = reinterpret_cast<const unsigned char*>(Encoded.data());
  const auto* const end = src + Encoded.size();
  char* dst = Out;

  // Whole groups of four symbols, the common case, until the first byte
  // outside the alphabet (usually the padding at the end).
  while (end - src >= 4) {
    const std::uint32_t v = kAt0[src[0]] | kAt1[src[1]] | kAt2[src[2]] | kAt3[src[3]];
    if (v & kBad) break;
    Put3(dst, v);
    dst += 3;
    src += 4;
  }

  // The rest, skipping what is not in the alphabet.
  std::uint32_t acc = 0;
  int count = 0;
  for (; src < end; ++src) {
    const std::uint32_t v = kTable[*src];
    if (v == kSkip) continue;
    acc = acc << 6 | v;
    if (++count == 4) {
      Put3(dst, acc);
      dst += 3;
      acc = 0;
      count = 0;
    }
  }
  if (count == 3) {
    dst[0] = static_cast<char>(acc >> 10);
    dst[1] = static_cast<char>(acc >> 2);
    dst += 2;
  } else if (count == 2) {
    dst[0] = static_cast<char>(acc >> 4);
    dst += 1;
  }
  return dst;
}

void MimeDecodeAppend(std::string_view Encoded, std::string& Out) {
  const std::size_t start = Out.size();
  Out.resize(start + Encoded.size() / 4 * 3 + 3);
  char* const end = MimeDecodeTo(Encoded, Out.data() + start);
  Out.resize(static_cast<std::size_t>(end - Out.data()));
}

std::size_t MimeSymbolCount(std::string_view Encoded) noexcept {
  std::size_t symbols = 0;
  for (unsigned char c : Encoded) symbols += kTable[c] != kSkip;
  return symbols;
}

std::size_t MimeDecodedLength(std::string_view Encoded) noexcept {
  return MimeLengthOfSymbols(MimeSymbolCount(Encoded));
}

}  // namespace quorvix
