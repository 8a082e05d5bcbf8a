#include "Base64.h"

#include <array>
#include <cstdint>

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

}  // namespace

void MimeDecodeAppend(std::string_view Encoded, std::string& Out) {
  const std::size_t start = Out.size();
  Out.resize(start + Encoded.size() / 4 * 3 + 3);
  char* dst = Out.data() + start;
  const auto* src = reinterpret_cast<const unsigned char*>(Encoded.data());
  const auto* const end = src + Encoded.size();

  // Fast path: whole groups of four alphabet bytes.
  while (end - src >= 4) {
    const std::uint32_t a = kTable[src[0]], b = kTable[src[1]], c = kTable[src[2]],
                        d = kTable[src[3]];
    if ((a | b | c | d) & 0x80) break;
    const std::uint32_t v = a << 18 | b << 12 | c << 6 | d;
    dst[0] = static_cast<char>(v >> 16);
    dst[1] = static_cast<char>(v >> 8);
    dst[2] = static_cast<char>(v);
    dst += 3;
    src += 4;
  }

  // General path: skip what is not in the alphabet.
  std::uint32_t acc = 0;
  int count = 0;
  for (; src < end; ++src) {
    const std::uint32_t v = kTable[*src];
    if (v == kSkip) continue;
    acc = acc << 6 | v;
    if (++count == 4) {
      dst[0] = static_cast<char>(acc >> 16);
      dst[1] = static_cast<char>(acc >> 8);
      dst[2] = static_cast<char>(acc);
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
  Out.resize(static_cast<std::size_t>(dst - Out.data()));
}

std::size_t MimeDecodedLength(std::string_view Encoded) noexcept {
  std::size_t symbols = 0;
  for (unsigned char c : Encoded) symbols += kTable[c] != kSkip;
  const std::size_t rest = symbols % 4;
  return symbols / 4 * 3 + (rest == 3 ? 2 : rest == 2 ? 1 : 0);
}

}  // namespace quorvix
