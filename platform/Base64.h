// Lenient Base64 (MIME) decoding: bytes outside the standard alphabet are
// skipped wherever they stand, '=' included; leftover symbols at the end give
// two bytes (three symbols), one byte (two) or nothing (one), and the unused
// low bits are dropped unchecked.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "Cpu.h"

namespace quorvix {

// The alphabet, the one definition every decoding path derives its tables
// from: a symbol's value is its place here.
inline constexpr std::string_view kMimeAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

namespace detail {
constexpr std::array<std::int8_t, 256> MakeMimeValues() {
  std::array<std::int8_t, 256> t{};
  for (auto& v : t) v = -1;
  for (std::size_t i = 0; i < kMimeAlphabet.size(); ++i) {
    t[static_cast<unsigned char>(kMimeAlphabet[i])] = static_cast<std::int8_t>(i);
  }
  return t;
}
inline constexpr std::array<std::int8_t, 256> kMimeValue = MakeMimeValues();
}  // namespace detail

// The alphabet's value of C (0 to 63), or -1 for a byte outside it.
constexpr int MimeSymbolValue(unsigned char C) noexcept {
  return detail::kMimeValue[C];
}
constexpr bool IsMimeSymbol(unsigned char C) noexcept {
  return MimeSymbolValue(C) >= 0;
}

// How decoded bytes are put out: as they are, or as a report's data line
// shows them, CR and LF as '|' and TAB as a blank.
enum class TMimeShow { Bytes, ReportLine };

// The decoding core, the kernel's scalar form, here so that a caller's loop
// over many short cells inlines it. Its vector forms (Base64.cpp) decode whole
// blocks of symbols and hand the rest of the cell to it.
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
constexpr char Put(std::uint32_t Byte) noexcept {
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

// Stores the first Count (1 to 3) of a group's bytes with one four-byte
// store; the bytes after them are overwritten.
template <TMimeShow Show>
inline void PutGroup(char* Dst, std::uint32_t V, unsigned Count) noexcept {
  if constexpr (Show == TMimeShow::ReportLine) {
    // Only a byte below 14 (CR is 13) may need showing differently: test the
    // group's bytes at once, the unused ones (V's low bytes) and the fourth
    // set to 0xFF, which never counts as small.
    const std::uint32_t bytes = V | 0xFF000000u | (0xFFFFu >> (8 * (Count - 1)));
    if ((bytes - 0x0E0E0E0Eu) & ~bytes & 0x80808080u) {
      for (unsigned i = 0; i < Count; ++i) Dst[i] = Put<Show>(V >> (16 - 8 * i));
      return;
    }
  }
  const std::uint32_t word = GroupWord(V);
  std::memcpy(Dst, &word, 4);
}

template <TMimeShow Show>
inline char* Decode(std::string_view Encoded, char* Out) noexcept {
  const auto* src = reinterpret_cast<const unsigned char*>(Encoded.data());
  const auto* const end = src + Encoded.size();
  char* dst = Out;

  // Whole groups of four symbols before the last group, the common case,
  // until the first byte outside the alphabet.
  while (end - src > 4) {
    const std::uint32_t v = kAt0[src[0]] | kAt1[src[1]] | kAt2[src[2]] | kAt3[src[3]];
    if (v & kNotSymbol) break;
    PutGroup<Show>(dst, v, 3);
    dst += 3;
    src += 4;
  }
  // A last group of four symbols, or padded the usual way: "xyz=" or "xy==".
  if (end - src == 4) {
    const unsigned padding = src[3] == '=' ? 1u + (src[2] == '=') : 0u;
    const std::uint32_t v = kAt0[src[0]] | kAt1[src[1]] | (padding > 1 ? 0u : kAt2[src[2]]) |
                            (padding > 0 ? 0u : kAt3[src[3]]);
    if (!(v & kNotSymbol)) {
      PutGroup<Show>(dst, v, 3 - padding);
      return dst + 3 - padding;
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
      PutGroup<Show>(dst, acc, 3);
      dst += 3;
      acc = 0;
      count = 0;
    }
  }
  // A last group of three symbols gives two bytes, of two one, of one none.
  if (count >= 2) {
    PutGroup<Show>(dst, acc << (6 * (4 - count)), static_cast<unsigned>(count - 1));
    dst += count - 1;
  }
  return dst;
}

// The same decoding sixteen or thirty-two symbols at a step, and a cell's
// last sixteen bytes or fewer as one block, on the processors that have the
// instructions (Base64.cpp).
char* DecodeVector(std::string_view Encoded, char* Out, TMimeShow Show) noexcept;

}  // namespace detail

// How many bytes past the decoded ones MimeDecodeTo may write: a block's
// twelve bytes from a last block of fewer symbols.
inline constexpr std::size_t kMimeDecodeSlack = 12;

// Writes the decoding of Encoded at Out and returns the end of the decoded
// bytes. Out must have room for the decoded length (MimeLengthOfSymbols of
// the count of symbols in Encoded) and kMimeDecodeSlack bytes more, which may
// be overwritten.
inline char* MimeDecodeTo(std::string_view Encoded, char* Out,
                          TMimeShow Show = TMimeShow::Bytes) noexcept {
  if (Simd() >= TSimd::Ssse3) return detail::DecodeVector(Encoded, Out, Show);
  return Show == TMimeShow::ReportLine ? detail::Decode<TMimeShow::ReportLine>(Encoded, Out)
                                       : detail::Decode<TMimeShow::Bytes>(Encoded, Out);
}

// Appends the decoding of Encoded to Out.
void MimeDecodeAppend(std::string_view Encoded, std::string& Out,
                      TMimeShow Show = TMimeShow::Bytes);

// How many bytes of Text are alphabet symbols: what fixes the length of its
// decoding.
inline std::size_t MimeSymbolCount(std::string_view Text) noexcept {
  std::size_t n = 0;
  for (const char ch : Text) {
    const auto c = static_cast<unsigned char>(ch);
    n += static_cast<unsigned char>(c - 'A') < 26 || static_cast<unsigned char>(c - 'a') < 26 ||
         static_cast<unsigned char>(c - '0') < 10 || c == '+' || c == '/';
  }
  return n;
}

// The decoded length that Symbols alphabet symbols make: three bytes for
// each whole group of four, and for a last group of three symbols two bytes,
// of two one byte, of one none; all told, Symbols * 3 / 4 rounded down. In 64
// bits, where a count of bytes in memory times three cannot overflow.
constexpr std::size_t MimeLengthOfSymbols(std::size_t Symbols) noexcept {
  return static_cast<std::size_t>(std::uint64_t{Symbols} * 3 / 4);
}
static_assert(MimeLengthOfSymbols(0) == 0 && MimeLengthOfSymbols(1) == 0 &&
              MimeLengthOfSymbols(2) == 1 && MimeLengthOfSymbols(3) == 2 &&
              MimeLengthOfSymbols(4) == 3 && MimeLengthOfSymbols(7) == 5 &&
              MimeLengthOfSymbols(4097) == 3072);

// Text's length without up to two '=' at its end, the padding of Base64 as
// encoders write it: its count of symbols when all the other bytes are.
// Counted without a branch on the bytes: how much padding a cell has varies
// from one cell to the next, so a branch on it would often be guessed wrong.
constexpr std::size_t MimeUnpaddedLength(std::string_view Text) noexcept {
  const std::size_t n = Text.size();
  if (n < 2) return n == 1 && Text[0] == '=' ? 0 : n;
  const std::size_t last = Text[n - 1] == '=';
  const std::size_t before = Text[n - 2] == '=';
  return n - last - (last & before);
}

// Whether Text decodes to no more bytes than Symbols symbols give, where
// Symbols is its count of symbols as a splitter found it: at once when every
// byte but the padding is a symbol, as encoders write it, else by counting.
inline bool MimeDecodesWithin(std::string_view Text, std::size_t Symbols) noexcept {
  return MimeUnpaddedLength(Text) == Symbols ||
         MimeLengthOfSymbols(MimeSymbolCount(Text)) <= MimeLengthOfSymbols(Symbols);
}

// At least the decoded length of Text, from its length alone: every byte but
// the padding taken for a symbol. Exact for Base64 as encoders write it;
// other bytes outside the alphabet only make it larger.
constexpr std::size_t MimeLengthBound(std::string_view Text) noexcept {
  return MimeLengthOfSymbols(MimeUnpaddedLength(Text));
}

// Decodes Encoded a piece at a time, handing each piece's decoded bytes to
// Take, which returns whether to go on; Scratch holds one piece. A value of
// any size so takes a piece's memory. Pieces end where a whole number of
// groups of four symbols has been taken, so their bytes are the whole
// decoding's.
template <typename TTake>
void MimeDecodePieces(std::string_view Encoded, TMimeShow Show, std::string& Scratch, TTake Take) {
  constexpr std::size_t kPiece = std::size_t{1} << 16;  // encoded bytes, about
  // Up to three symbols more than a piece, and the decoder's slack.
  Scratch.resize(kPiece / 4 * 3 + 3 + kMimeDecodeSlack);
  while (!Encoded.empty()) {
    std::size_t n = std::min(kPiece, Encoded.size());
    std::size_t symbols = MimeSymbolCount(Encoded.substr(0, n));
    for (; symbols % 4 != 0 && n < Encoded.size(); ++n) {
      symbols += IsMimeSymbol(static_cast<unsigned char>(Encoded[n]));
    }
    const char* const end = MimeDecodeTo(Encoded.substr(0, n), Scratch.data(), Show);
    if (!Take(std::string_view(Scratch.data(), static_cast<std::size_t>(end - Scratch.data())))) {
      return;
    }
    Encoded.remove_prefix(n);
  }
}

}  // namespace quorvix
