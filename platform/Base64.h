// Lenient Base64 (MIME) decoding: bytes outside the standard alphabet are
// skipped wherever they stand, '=' included; leftover symbols at the end give
// two bytes (three symbols), one byte (two) or nothing (one), and the unused
// low bits are dropped unchecked.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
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

// The decoding core, here so that a caller's loop over many short cells
// inlines it.
namespace detail {

// One table per position in a group of four: each entry is the symbol's six
// bits already shifted into place, or a bit above the 24 data bits for a byte
// outside the alphabet, so that one OR of four lookups both assembles a group
// and tells whether all four were symbols.
inline constexpr std::uint32_t kNotSymbol = 1u << 24;
constexpr std::array<std::uint32_t, 256> MakeShifted(int Shift) {
  std::array<std::uint32_t, 256> t{};
  for (std::size_t c = 0; c < t.size(); ++c) {
    const int v = MimeSymbolValue(static_cast<unsigned char>(c));
    t[c] = v < 0 ? kNotSymbol : static_cast<std::uint32_t>(v) << Shift;
  }
  return t;
}
inline constexpr std::array<std::uint32_t, 256> kAt0 = MakeShifted(18);
inline constexpr std::array<std::uint32_t, 256> kAt1 = MakeShifted(12);
inline constexpr std::array<std::uint32_t, 256> kAt2 = MakeShifted(6);
inline constexpr std::array<std::uint32_t, 256> kAt3 = MakeShifted(0);

template <TMimeShow Show>
inline char Put(std::uint32_t Byte) noexcept {
  const char c = static_cast<char>(Byte);
  if constexpr (Show == TMimeShow::ReportLine) {
    return c == '\r' || c == '\n' ? '|' : c == '\t' ? ' ' : c;
  } else {
    return c;
  }
}

// The three bytes of a group in file order, in one word whose fourth byte,
// stored after them, is 0xFF.
inline std::uint32_t GroupWord(std::uint32_t V) noexcept {
  if constexpr (std::endian::native == std::endian::little) {
    return __builtin_bswap32(V << 8) | 0xFF000000u;
  } else {
    return V << 8 | 0xFFu;
  }
}

// Stores a group's three bytes with one four-byte store; the fourth byte
// lands on the byte after them.
template <TMimeShow Show>
inline void Put3(char* Dst, std::uint32_t V) noexcept {
  const std::uint32_t word = GroupWord(V);
  if constexpr (Show == TMimeShow::ReportLine) {
    // Only a byte below 14 (CR is 13) may need showing differently: test the
    // three at once; the fourth, 0xFF, never counts as small.
    if ((word - 0x0E0E0E0Eu) & ~word & 0x80808080u) {
      Dst[0] = Put<Show>(V >> 16);
      Dst[1] = Put<Show>(V >> 8);
      Dst[2] = Put<Show>(V);
      return;
    }
  }
  std::memcpy(Dst, &word, 4);
}

template <TMimeShow Show>
inline char* Decode(std::string_view Encoded, char* Out) noexcept {
  const auto* src = reinterpret_cast<const unsigned char*>(Encoded.data());
  const auto* const end = src + Encoded.size();
  char* dst = Out;

  // Whole groups of four symbols, the common case, until the first byte
  // outside the alphabet (usually the padding at the end).
  while (end - src >= 4) {
    const std::uint32_t v = kAt0[src[0]] | kAt1[src[1]] | kAt2[src[2]] | kAt3[src[3]];
    if (v & kNotSymbol) break;
    Put3<Show>(dst, v);
    dst += 3;
    src += 4;
  }
  // A last group padded the usual way: "xy==" or "xyz=".
  if (end - src == 4 && src[3] == '=') {
    const std::uint32_t v = kAt0[src[0]] | kAt1[src[1]];
    if (src[2] == '=' && !(v & kNotSymbol)) {
      *dst = Put<Show>(v >> 16);
      return dst + 1;
    }
    const std::uint32_t w = v | kAt2[src[2]];
    if (!(w & kNotSymbol)) {
      dst[0] = Put<Show>(w >> 16);
      dst[1] = Put<Show>(w >> 8);
      return dst + 2;
    }
  }
  // The rest, skipping what is not in the alphabet.
  std::uint32_t acc = 0;
  int count = 0;
  for (; src < end; ++src) {
    const std::uint32_t v = kAt3[*src];
    if (v & kNotSymbol) continue;
    acc = acc << 6 | v;
    if (++count == 4) {
      Put3<Show>(dst, acc);
      dst += 3;
      acc = 0;
      count = 0;
    }
  }
  if (count == 3) {
    dst[0] = Put<Show>(acc >> 10);
    dst[1] = Put<Show>(acc >> 2);
    dst += 2;
  } else if (count == 2) {
    dst[0] = Put<Show>(acc >> 4);
    dst += 1;
  }
  return dst;
}

}  // namespace detail

// Writes the decoding of Encoded at Out and returns the end of the decoded
// bytes. Out must have room for the decoded length (MimeLengthOfSymbols of
// the count of symbols in Encoded) and one byte more, which may be
// overwritten.
inline char* MimeDecodeTo(std::string_view Encoded, char* Out,
                          TMimeShow Show = TMimeShow::Bytes) noexcept {
  return Show == TMimeShow::ReportLine ? detail::Decode<TMimeShow::ReportLine>(Encoded, Out)
                                       : detail::Decode<TMimeShow::Bytes>(Encoded, Out);
}

// Appends the decoding of Encoded to Out.
void MimeDecodeAppend(std::string_view Encoded, std::string& Out,
                      TMimeShow Show = TMimeShow::Bytes);

// The decoded length that Symbols alphabet symbols make.
constexpr std::size_t MimeLengthOfSymbols(std::size_t Symbols) noexcept {
  return Symbols / 4 * 3 + (Symbols % 4 == 3 ? 2 : Symbols % 4 == 2 ? 1 : 0);
}

}  // namespace quorvix
