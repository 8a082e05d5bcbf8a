// The vector forms of the cell decoder (Base64.h), for the files that
// compile a loop over many cells for one instruction set (WithMimeCells), and
// for Base64.cpp, whose MimeDecodeTo chooses one form per call.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <utility>

#include "Base64.h"
#include "ByteTables.h"
#include "Cpu.h"

#if QUORVIX_X86
#include <immintrin.h>
#endif

namespace quorvix {

// How many bytes after a cell's shown bytes a cell decoder's PlaceShown
// (WithMimeCells) may write, and read of the line beneath.
inline constexpr std::size_t kMimePlaceSlack = 32;
static_assert(kMimePlaceSlack >= kMimeDecodeSlack);

namespace detail {

// A cell this long or shorter is decoded as one block of sixteen where it
// can be.
inline constexpr std::size_t kShortCell = 16;
// On AVX2 a cell this long or shorter is placed in a report line as one
// block of thirty-two (PlaceTail32).
inline constexpr std::size_t kShortCellAvx2 = 32;

// The vector kernels' tables, all from the alphabet (kMimeValue).
//
// Which bytes are symbols, by nibbles.
constexpr TByteTable MakeSymbolTable() {
  TByteTable t{};
  for (unsigned c = 0; c < 256; ++c) t[c] = kMimeValue[c] >= 0;
  return t;
}
inline constexpr TNibbleClasses<1> kSymbols = MakeNibbleClasses<1>(MakeSymbolTable());

// A symbol's value is the byte plus an offset that its high nibble picks,
// except for one byte (Split) whose offset differs from the rest of its row:
// it picks the entry of the row before, which holds no symbol.
struct TSymbolOffsets {
  std::array<std::int8_t, 16> Offset{};
  std::uint8_t Split = 0;

  constexpr unsigned IndexOf(unsigned char C) const {
    return static_cast<unsigned>(C >> 4) - (C == Split ? 1u : 0u);
  }
};
// The offsets that the symbols of row H (bytes H * 16 to H * 16 + 15) need:
// at most two, First and Other (256 for none), with how many symbols take
// each and the last of them.
struct TRowOffsets {
  int First = 256, FirstCount = 0, FirstByte = 0;
  int Other = 256, OtherCount = 0, OtherByte = 0;
};
constexpr TRowOffsets RowOffsets(std::size_t H) {
  TRowOffsets r;
  for (std::size_t c = H * 16; c < H * 16 + 16; ++c) {
    if (kMimeValue[c] < 0) continue;
    const int off = kMimeValue[c] - static_cast<int>(c);
    if (r.First == 256 || off == r.First) {
      r.First = off;
      ++r.FirstCount;
      r.FirstByte = static_cast<int>(c);
    } else if (r.Other == 256 || off == r.Other) {
      r.Other = off;
      ++r.OtherCount;
      r.OtherByte = static_cast<int>(c);
    } else {
      throw "a row of the alphabet needs three offsets";
    }
  }
  return r;
}
constexpr bool RowHasSymbols(std::size_t H) {
  for (std::size_t c = H * 16; c < H * 16 + 16; ++c) {
    if (kMimeValue[c] >= 0) return true;
  }
  return false;
}
constexpr TSymbolOffsets MakeSymbolOffsets() {
  TSymbolOffsets t;
  bool split = false;
  for (std::size_t h = 0; h < 16; ++h) {
    TRowOffsets r = RowOffsets(h);
    if (r.First != 256) t.Offset[h] = static_cast<std::int8_t>(r.First);
    if (r.Other == 256) continue;
    // The offset of one byte alone moves to the row before.
    if (r.FirstCount == 1) {
      std::swap(r.First, r.Other);
      r.OtherByte = r.FirstByte;
      r.OtherCount = 1;
      t.Offset[h] = static_cast<std::int8_t>(r.First);
    }
    if (split || r.OtherCount != 1 || h == 0 || RowHasSymbols(h - 1)) {
      throw "the alphabet's offsets do not fit one table";
    }
    split = true;
    t.Split = static_cast<std::uint8_t>(r.OtherByte);
    t.Offset[h - 1] = static_cast<std::int8_t>(r.Other);
  }
  return t;
}
inline constexpr TSymbolOffsets kOffsets = MakeSymbolOffsets();

// What a report line shows for each byte below sixteen, as an addition; all
// the others it shows as they are.
constexpr std::array<std::int8_t, 16> MakeShownDeltas() {
  std::array<std::int8_t, 16> t{};
  for (unsigned c = 0; c < 16; ++c) {
    t[c] = static_cast<std::int8_t>(Put<TMimeShow::ReportLine>(c) - static_cast<char>(c));
  }
  return t;
}
inline constexpr std::array<std::int8_t, 16> kShownDelta = MakeShownDeltas();
// Added with unsigned saturation to a decoded byte, the index that picks
// its delta: the byte's low nibble with the top bit clear below sixteen,
// the top bit set from sixteen on.
inline constexpr char kShownPick = 0x70;
constexpr bool ShownPickSelects() {
  for (unsigned c = 0; c < 256; ++c) {
    const unsigned pick = std::min(c + static_cast<unsigned>(kShownPick), 255u);
    if ((c < 16) != (pick < 0x80) || (c < 16 && (pick & 0x0F) != c)) return false;
  }
  return true;
}
static_assert(ShownPickSelects());

constexpr bool TablesAgreeWithTheAlphabet() {
  for (unsigned c = 0; c < 256; ++c) {
    const auto b = static_cast<unsigned char>(c);
    if ((kSymbols.ClassOf(b) == 1) != (kMimeValue[c] >= 0)) return false;
    // Compared as bytes: a symbol's value is never negative.
    if (kMimeValue[c] >= 0 &&
        static_cast<std::uint8_t>(static_cast<int>(c) + kOffsets.Offset[kOffsets.IndexOf(b)]) !=
            static_cast<std::uint8_t>(kMimeValue[c])) {
      return false;
    }
    if (c >= 16 && Put<TMimeShow::ReportLine>(c) != static_cast<char>(c)) return false;
  }
  return true;
}
static_assert(TablesAgreeWithTheAlphabet());

#if QUORVIX_X86

QUORVIX_TARGET_SSSE3 inline __m128i Load16(const void* P) {
  return _mm_loadu_si128(static_cast<const __m128i*>(P));
}

// Sixteen bytes X to their twelve decoded bytes, the block's first twelve
// (the last four are zero), or false when one of them is not a symbol. The
// vector steps: each byte's nibbles pick the class bits (pshufb on kSymbols)
// whose AND is zero for a non-symbol; its high nibble picks the offset that
// turns it into its six bits; maddubs joins the pairs a<<6|b, madd the pairs
// of pairs into one 24-bit word per four symbols, as the scalar tables do; a
// last shuffle puts each word's three bytes in file order.
//
// Partial: only the bytes whose bits are set in Valid, the block's first,
// need be symbols. The others are cut to six bits, so that they touch no bit
// of the decoded bytes that the symbols before them make; the caller drops
// what they make.
template <TMimeShow Show, bool Partial = false>
QUORVIX_TARGET_SSSE3 inline bool Decoded16(__m128i x, __m128i& Out, unsigned Valid = 0xFFFF) {
  const __m128i nibble = _mm_set1_epi8(0x0F);
  const __m128i high = _mm_and_si128(_mm_srli_epi16(x, 4), nibble);
  const __m128i classes =
      _mm_and_si128(_mm_shuffle_epi8(Load16(kSymbols.Low.data()), _mm_and_si128(x, nibble)),
                    _mm_shuffle_epi8(Load16(kSymbols.High.data()), high));
  const auto outside =
      static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(classes, _mm_setzero_si128())));
  if (outside & Valid) return false;
  const __m128i index =
      _mm_add_epi8(high, _mm_cmpeq_epi8(x, _mm_set1_epi8(static_cast<char>(kOffsets.Split))));
  __m128i bits = _mm_add_epi8(x, _mm_shuffle_epi8(Load16(kOffsets.Offset.data()), index));
  if constexpr (Partial) bits = _mm_and_si128(bits, _mm_set1_epi8(0x3F));
  const __m128i pairs = _mm_maddubs_epi16(bits, _mm_set1_epi32(0x01400140));
  const __m128i words = _mm_madd_epi16(pairs, _mm_set1_epi32(0x00011000));
  __m128i out = _mm_shuffle_epi8(
      words, _mm_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1));
  if constexpr (Show == TMimeShow::ReportLine) {
    // Each byte picks its delta by its low nibble, plus 0x70 with unsigned
    // saturation: a byte below sixteen stays below 0x80, and every other
    // byte reaches 0x80 or more, whose top bit picks no delta.
    const __m128i pick = _mm_adds_epu8(out, _mm_set1_epi8(kShownPick));
    out = _mm_add_epi8(out, _mm_shuffle_epi8(Load16(kShownDelta.data()), pick));
  }
  Out = out;
  return true;
}

// Sixteen bytes X to twelve at Dst, or false (nothing written) when one of
// them is not a symbol.
template <TMimeShow Show>
QUORVIX_TARGET_SSSE3 inline bool Decode16(__m128i x, char* Dst) {
  __m128i out;
  if (!Decoded16<Show>(x, out)) return false;
  // Twelve bytes exactly, which a whole block of sixteen symbols makes.
  _mm_storel_epi64(reinterpret_cast<__m128i*>(Dst), out);
  const auto last = static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(out, 8)));
  std::memcpy(Dst + 8, &last, 4);
  return true;
}

QUORVIX_TARGET_SSSE3 QUORVIX_PAST_THE_END inline __m128i Load16PastTheEnd(const void* P) {
  return _mm_loadu_si128(static_cast<const __m128i*>(P));
}

// The bytes before Count in a block, as a mask: all ones for each.
QUORVIX_TARGET_SSSE3 inline __m128i FirstBytes(std::size_t Count) {
  return _mm_cmpgt_epi8(_mm_set1_epi8(static_cast<char>(Count)),
                        _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15));
}

// The last bytes of a cell, fewer than seventeen, in one block: the first
// Symbols of them, after which the cell holds no symbol (they are its length
// without the padding, MimeUnpaddedLength, or its count of symbols). When
// those bytes are all symbols, the block's first MimeLengthOfSymbols(Symbols)
// decoded bytes are theirs, the groups of four and a last group of two or
// three symbols as the scalar rule gives them, the bytes after them skipped;
// the block's bytes after those are left over. Sets Out to the decoded block
// and returns how many of its bytes are decoded ones, or -1 when another
// byte stands among them or the block may not be read (Reach).
template <TMimeShow Show, TReach Reach = TReach::Page>
QUORVIX_TARGET_SSSE3 inline std::ptrdiff_t DecodedTail16(const unsigned char* Src,
                                                         std::size_t Symbols, __m128i& Out) {
  if (!BlockReadable<16, Reach>(Src)) return -1;
  const unsigned valid = Symbols < 16 ? (1u << Symbols) - 1 : 0xFFFFu;
  if (!Decoded16<Show, true>(Load16PastTheEnd(Src), Out, valid)) return -1;
  return static_cast<std::ptrdiff_t>(MimeLengthOfSymbols(Symbols));
}

// The same, written as Dst's twelve bytes; -1 writes nothing.
template <TMimeShow Show>
QUORVIX_TARGET_SSSE3 inline std::ptrdiff_t DecodeTail16(const unsigned char* Src, std::size_t Count,
                                                        char* Dst) {
  __m128i out;
  const std::ptrdiff_t n = DecodedTail16<Show>(
      Src, MimeUnpaddedLength(std::string_view(reinterpret_cast<const char*>(Src), Count)), out);
  if (n >= 0) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(Dst), out);
    const auto last = static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(out, 8)));
    std::memcpy(Dst + 8, &last, 4);
  }
  return n;
}

QUORVIX_TARGET_AVX2 inline __m256i Table32(const TTwice& Table) {
  return _mm256_load_si256(reinterpret_cast<const __m256i*>(Table.Bytes.data()));
}
inline constexpr TTwice kSymbolsLow32 = Twice(kSymbols.Low);
inline constexpr TTwice kSymbolsHigh32 = Twice(kSymbols.High);
inline constexpr TTwice kOffsets32 = Twice(kOffsets.Offset);
inline constexpr TTwice kShownDelta32 = Twice(kShownDelta);

// The same for thirty-two bytes X to twenty-four, the block's first (the
// last eight are zero), each half of the register as above; a last
// permutation closes the gap between the halves.
template <TMimeShow Show, bool Partial = false>
QUORVIX_TARGET_AVX2 inline bool Decoded32(__m256i x, __m256i& Out, std::uint32_t Valid = ~0u) {
  const __m256i nibble = _mm256_set1_epi8(0x0F);
  const __m256i high = _mm256_and_si256(_mm256_srli_epi16(x, 4), nibble);
  const __m256i classes =
      _mm256_and_si256(_mm256_shuffle_epi8(Table32(kSymbolsLow32), _mm256_and_si256(x, nibble)),
                       _mm256_shuffle_epi8(Table32(kSymbolsHigh32), high));
  const auto outside = static_cast<std::uint32_t>(
      _mm256_movemask_epi8(_mm256_cmpeq_epi8(classes, _mm256_setzero_si256())));
  if (outside & Valid) return false;
  const __m256i index = _mm256_add_epi8(
      high, _mm256_cmpeq_epi8(x, _mm256_set1_epi8(static_cast<char>(kOffsets.Split))));
  __m256i bits = _mm256_add_epi8(x, _mm256_shuffle_epi8(Table32(kOffsets32), index));
  if constexpr (Partial) bits = _mm256_and_si256(bits, _mm256_set1_epi8(0x3F));
  const __m256i pairs = _mm256_maddubs_epi16(bits, _mm256_set1_epi32(0x01400140));
  const __m256i words = _mm256_madd_epi16(pairs, _mm256_set1_epi32(0x00011000));
  __m256i out = _mm256_shuffle_epi8(
      words, _mm256_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1, 2, 1, 0, 6, 5,
                              4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1));
  out = _mm256_permutevar8x32_epi32(out, _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 3, 7));
  if constexpr (Show == TMimeShow::ReportLine) {
    const __m256i pick = _mm256_adds_epu8(out, _mm256_set1_epi8(kShownPick));
    out = _mm256_add_epi8(out, _mm256_shuffle_epi8(Table32(kShownDelta32), pick));
  }
  Out = out;
  return true;
}

// Thirty-two bytes at Src to twenty-four at Dst, or false (nothing written).
template <TMimeShow Show>
QUORVIX_TARGET_AVX2 inline bool Decode32(const unsigned char* Src, char* Dst) {
  __m256i out;
  if (!Decoded32<Show>(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(Src)), out)) {
    return false;
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(Dst), _mm256_castsi256_si128(out));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(Dst + 16), _mm256_extracti128_si256(out, 1));
  return true;
}

QUORVIX_TARGET_AVX2 QUORVIX_PAST_THE_END inline __m256i Load32PastTheEnd(const void* P) {
  return _mm256_loadu_si256(static_cast<const __m256i*>(P));
}

// The bytes before Count (at most 32) in a block of thirty-two, as a mask.
QUORVIX_TARGET_AVX2 inline __m256i FirstBytes32(std::size_t Count) {
  return _mm256_cmpgt_epi8(
      _mm256_set1_epi8(static_cast<char>(Count)),
      _mm256_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21,
                       22, 23, 24, 25, 26, 27, 28, 29, 30, 31));
}

// DecodedTail16 for the last bytes of a cell, fewer than thirty-three, as
// one block of thirty-two.
template <TMimeShow Show, TReach Reach = TReach::Page>
QUORVIX_TARGET_AVX2 inline std::ptrdiff_t DecodedTail32(const unsigned char* Src,
                                                        std::size_t Symbols, __m256i& Out) {
  if (!BlockReadable<32, Reach>(Src)) return -1;
  const std::uint32_t valid = _bzhi_u32(~0u, static_cast<unsigned>(Symbols));
  if (!Decoded32<Show, true>(Load32PastTheEnd(Src), Out, valid)) return -1;
  return static_cast<std::ptrdiff_t>(MimeLengthOfSymbols(Symbols));
}

// What follows the whole blocks: one masked block when it is short enough,
// else (or when that block holds another byte) the scalar decoder. Blocks are
// whole groups of four, so either goes on exactly where it would have stood
// itself.
template <TMimeShow Show>
QUORVIX_TARGET_SSSE3 inline char* DecodeRest(const unsigned char* Src, const unsigned char* End,
                                             char* Out) {
  const auto count = static_cast<std::size_t>(End - Src);
  if (count == 0) return Out;
  if (count <= 16) {
    if (const std::ptrdiff_t n = DecodeTail16<Show>(Src, count, Out); n >= 0) return Out + n;
  }
  return Decode<Show>(std::string_view(reinterpret_cast<const char*>(Src), count), Out);
}

template <TMimeShow Show>
QUORVIX_TARGET_SSSE3 char* DecodeSsse3(std::string_view Encoded, char* Out) {
  const auto* src = reinterpret_cast<const unsigned char*>(Encoded.data());
  const auto* const end = src + Encoded.size();
  for (; end - src > 16 && Decode16<Show>(Load16(src), Out); src += 16) Out += 12;
  return DecodeRest<Show>(src, end, Out);
}

template <TMimeShow Show>
QUORVIX_TARGET_AVX2 char* DecodeAvx2(std::string_view Encoded, char* Out) {
  const auto* src = reinterpret_cast<const unsigned char*>(Encoded.data());
  const auto* const end = src + Encoded.size();
  for (; end - src > 32 && Decode32<Show>(src, Out); src += 32) Out += 24;
  for (; end - src > 16 && Decode16<Show>(Load16(src), Out); src += 16) Out += 12;
  return DecodeRest<Show>(src, end, Out);
}

#endif

// A cell shown in a report line that already holds, where the cell goes,
// the bytes of Under (its blanks and frame): once the cell is decoded at Out
// up to End, the bytes after it that the decoder may have overwritten are
// put back.
inline void PutBackUnder(char* Out, const char* End, const char* Under) noexcept {
  const std::ptrdiff_t shown = End - Out;
  std::memcpy(Out + shown, Under + shown, kMimePlaceSlack);
}

#if QUORVIX_X86
// A short cell of Symbols symbols as one block: its decoded bytes over
// Under's, stored whole. Returns false (nothing written) where the block
// does not decode.
template <TReach Reach = TReach::Page>
QUORVIX_TARGET_SSSE3 inline bool PlaceTail16(std::string_view Encoded, std::size_t Symbols,
                                             char* Out, const char* Under) {
  __m128i shown;
  const std::ptrdiff_t n = DecodedTail16<TMimeShow::ReportLine, Reach>(
      reinterpret_cast<const unsigned char*>(Encoded.data()), Symbols, shown);
  if (n < 0) return false;
  const __m128i keep = FirstBytes(static_cast<std::size_t>(n));
  const __m128i line =
      _mm_or_si128(_mm_and_si128(keep, shown), _mm_andnot_si128(keep, Load16(Under)));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(Out), line);
  return true;
}

// A cell of up to thirty-two bytes as one block of thirty-two, as
// PlaceTail16 places one of sixteen.
template <TReach Reach = TReach::Page>
QUORVIX_TARGET_AVX2 inline bool PlaceTail32(std::string_view Encoded, std::size_t Symbols,
                                            char* Out, const char* Under) {
  __m256i shown;
  const std::ptrdiff_t n = DecodedTail32<TMimeShow::ReportLine, Reach>(
      reinterpret_cast<const unsigned char*>(Encoded.data()), Symbols, shown);
  if (n < 0) return false;
  const __m256i under = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(Under));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(Out),
                      _mm256_blendv_epi8(under, shown, FirstBytes32(static_cast<std::size_t>(n))));
  return true;
}

// Whether a short cell of Symbols symbols decodes to at least one byte and
// only to bytes from First to Last: 1 or 0, or -1 where it does not decode
// as one block. Each decoded byte less First, taken unsigned, is at most
// Last - First exactly when it lies in the range.
template <TReach Reach = TReach::Page>
QUORVIX_TARGET_SSSE3 inline int DecodesWithin16(std::string_view Encoded, std::size_t Symbols,
                                                char First, char Last) {
  __m128i out;
  const std::ptrdiff_t n = DecodedTail16<TMimeShow::Bytes, Reach>(
      reinterpret_cast<const unsigned char*>(Encoded.data()), Symbols, out);
  if (n < 0) return -1;
  const __m128i d = _mm_sub_epi8(out, _mm_set1_epi8(First));
  const __m128i in =
      _mm_cmpeq_epi8(_mm_min_epu8(d, _mm_set1_epi8(static_cast<char>(Last - First))), d);
  const unsigned want = (1u << n) - 1;
  return n > 0 && (static_cast<unsigned>(_mm_movemask_epi8(in)) & want) == want;
}

// The same for a cell of up to thirty-two bytes, as one block of thirty-two.
template <TReach Reach = TReach::Page>
QUORVIX_TARGET_AVX2 inline int DecodesWithin32(std::string_view Encoded, std::size_t Symbols,
                                               char First, char Last) {
  __m256i out;
  const std::ptrdiff_t n = DecodedTail32<TMimeShow::Bytes, Reach>(
      reinterpret_cast<const unsigned char*>(Encoded.data()), Symbols, out);
  if (n < 0) return -1;
  const __m256i d = _mm256_sub_epi8(out, _mm256_set1_epi8(First));
  const __m256i in =
      _mm256_cmpeq_epi8(_mm256_min_epu8(d, _mm256_set1_epi8(static_cast<char>(Last - First))), d);
  const std::uint32_t want = _bzhi_u32(~0u, static_cast<unsigned>(n));
  return n > 0 && (static_cast<std::uint32_t>(_mm256_movemask_epi8(in)) & want) == want;
}
#endif

// The cell decoder of one instruction set, for a loop compiled for that set:
// Decode is MimeDecodeTo's decoding without its choice of form. The others
// take a cell with its count of symbols as the splitter found it (Symbols).
// PlaceShown shows a cell in a report line laid out beneath it
// (PutBackUnder), writing and reading at most kMimePlaceSlack bytes past the
// bytes that Symbols give; it returns false, writing nothing, for a cell
// that would decode to more (MimeDecodesWithin). ShortWithin tells for a
// short cell (of one block: kShortCell bytes, kShortCellAvx2 on AVX2)
// whether it decodes to at least one byte and only to bytes from First to
// Last (1 or 0), or that the caller must decode it to know (-1), as for any
// longer cell. The short forms read a cell as one block where
// Reach lets them (BlockReadable): a caller whose cells lie in a padded
// buffer says so.
struct TMimeScalarCells {
  template <TMimeShow Show>
  static char* Decode(std::string_view Encoded, char* Out) noexcept {
    return detail::Decode<Show>(Encoded, Out);
  }
  static bool PlaceShown(std::string_view Encoded, std::size_t Symbols, char* Out,
                         const char* Under) noexcept {
    if (!MimeDecodesWithin(Encoded, Symbols)) return false;
    PutBackUnder(Out, detail::Decode<TMimeShow::ReportLine>(Encoded, Out), Under);
    return true;
  }
  template <TReach Reach = TReach::Page>
  static int ShortWithin(std::string_view, std::size_t, char, char) noexcept {
    return -1;
  }
};

#if QUORVIX_X86
struct TMimeSsse3Cells {
  template <TMimeShow Show>
  QUORVIX_TARGET_SSSE3 static char* Decode(std::string_view Encoded, char* Out) noexcept {
    return DecodeSsse3<Show>(Encoded, Out);
  }
  // PlaceShown for a short cell as one block, or false (nothing written).
  template <TReach Reach = TReach::Page>
  QUORVIX_TARGET_SSSE3 static bool PlaceShort(std::string_view Encoded, std::size_t Symbols,
                                              char* Out, const char* Under) noexcept {
    return Encoded.size() <= kShortCell && PlaceTail16<Reach>(Encoded, Symbols, Out, Under);
  }
  QUORVIX_TARGET_SSSE3 static bool PlaceShown(std::string_view Encoded, std::size_t Symbols,
                                              char* Out, const char* Under) noexcept {
    if (PlaceShort(Encoded, Symbols, Out, Under)) return true;
    if (!MimeDecodesWithin(Encoded, Symbols)) return false;
    PutBackUnder(Out, DecodeSsse3<TMimeShow::ReportLine>(Encoded, Out), Under);
    return true;
  }
  template <TReach Reach = TReach::Page>
  QUORVIX_TARGET_SSSE3 static int ShortWithin(std::string_view Encoded, std::size_t Symbols,
                                              char First, char Last) noexcept {
    if (Encoded.size() > kShortCell) return -1;
    return DecodesWithin16<Reach>(Encoded, Symbols, First, Last);
  }
};

struct TMimeAvx2Cells {
  template <TMimeShow Show>
  QUORVIX_TARGET_AVX2 static char* Decode(std::string_view Encoded, char* Out) noexcept {
    return DecodeAvx2<Show>(Encoded, Out);
  }
  template <TReach Reach = TReach::Page>
  QUORVIX_TARGET_AVX2 static bool PlaceShort(std::string_view Encoded, std::size_t Symbols,
                                             char* Out, const char* Under) noexcept {
    return Encoded.size() <= kShortCellAvx2 && PlaceTail32<Reach>(Encoded, Symbols, Out, Under);
  }
  QUORVIX_TARGET_AVX2 static bool PlaceShown(std::string_view Encoded, std::size_t Symbols,
                                             char* Out, const char* Under) noexcept {
    if (PlaceShort(Encoded, Symbols, Out, Under)) return true;
    if (!MimeDecodesWithin(Encoded, Symbols)) return false;
    PutBackUnder(Out, DecodeAvx2<TMimeShow::ReportLine>(Encoded, Out), Under);
    return true;
  }
  template <TReach Reach = TReach::Page>
  QUORVIX_TARGET_AVX2 static int ShortWithin(std::string_view Encoded, std::size_t Symbols,
                                             char First, char Last) noexcept {
    if (Encoded.size() > kShortCellAvx2) return -1;
    return DecodesWithin32<Reach>(Encoded, Symbols, First, Last);
  }
};

template <typename TBody>
QUORVIX_TARGET_SSSE3 QUORVIX_FLATTEN void RunWithSsse3(TBody& Body) {
  Body(TMimeSsse3Cells{});
}

template <typename TBody>
QUORVIX_TARGET_AVX2 QUORVIX_FLATTEN void RunWithAvx2(TBody& Body) {
  Body(TMimeAvx2Cells{});
}
#endif

}  // namespace detail

// Runs Body with the cell decoder of the instruction set in use (Body takes
// it as its argument, a type with a static Decode<Show>), in a function
// compiled for that set with every call Body makes inlined, so that a loop
// over many cells chooses the form once rather than per cell.
template <typename TBody>
void WithMimeCells(TBody&& Body) {
#if QUORVIX_X86
  switch (Simd()) {
    case TSimd::Avx2:
      return detail::RunWithAvx2(Body);
    case TSimd::Ssse3:
      return detail::RunWithSsse3(Body);
    default:
      break;
  }
#endif
  Body(detail::TMimeScalarCells{});
}

}  // namespace quorvix
