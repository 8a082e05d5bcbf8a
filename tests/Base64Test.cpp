#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "Base64.h"
#include "Base64Kernels.h"
#include "Generate.h"
#include "LiteralModel.h"
#include "MimeHelpers.h"
#include "SimdPaths.h"

namespace quorvix {
namespace {

struct DecodeCase {
  std::string Cell;
  std::string Decoded;
};

std::string Repeat(const std::string& S, std::size_t Times) {
  std::string out;
  for (std::size_t i = 0; i < Times; ++i) out += S;
  return out;
}

// Cells of 16 and 32 symbols and more go through the vector kernels' blocks;
// a byte outside the alphabet anywhere in a block sends the rest of the cell
// to the lenient rule.
const std::string kLong = "QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVphYmNkZWZn";  // 44 symbols
const std::string kLongText = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefg";

// The padding that fixes a cell's length as encoders write it: up to two
// '=' at its end, and nothing else.
TEST(CellDecoder, UnpaddedLengthDropsUpToTwoEqualsAtTheEnd) {
  const std::vector<std::pair<std::string, std::size_t>> cases = {
      {"", 0},      {"=", 0},      {"==", 0},   {"===", 1},
      {"A", 1},     {"A=", 1},     {"=A", 2},   {"AB==", 2},
      {"ABC=", 3},  {"ABCD", 4},   {"AB=C", 4}, {"A==B=", 4},
      {"QQ===", 3}, {"QUJD==", 4}, {"Q=Q=", 3}, {std::string(40, '='), 38},
  };
  for (const auto& [text, length] : cases) EXPECT_EQ(length, MimeUnpaddedLength(text)) << text;
}

TEST(CellDecoder, DecodesLenientlyOnEveryPath) {
  const DecodeCase cases[] = {
      {"QQ==", "A"},
      {"QQ", "A"},
      {"Q", ""},
      {"QUJD", "ABC"},
      {"QUI=", "AB"},
      {"QR==", "A"},
      {"QQ==QQ==", std::string("A\x04\x10", 3)},
      {"====", ""},
      {"", ""},
      {"QU JD", "ABC"},                // blanks skipped
      {"Q\r\nUJD", "ABC"},             // line breaks skipped
      {"QU-_JD", "ABC"},               // URL-safe symbols are not in the alphabet
      {"\xC3QUJD\xFF", "ABC"},         // high bytes skipped
      {"\"QUJD\"", "ABC"},             // quotes skipped
      {"AA==", std::string(1, '\0')},  // NUL survives
      {"+/+/", "\xFB\xFF\xBF"},
      {"YWJjZGVm", "abcdef"},
      {"YWJjZGVmZw", "abcdefg"},
      {"YWJjZGVmZ2g", "abcdefgh"},
      {"YW Jj ZG Vm", "abcdef"},  // skipped bytes inside groups
      {kLong, kLongText},
      {kLong + "==", kLongText},
      {"=" + kLong, kLongText},
      {kLong.substr(0, 15) + "\xFF" + kLong.substr(15), kLongText},  // end of the first block
      {kLong.substr(0, 16) + " " + kLong.substr(16), kLongText},     // start of the second
      {kLong.substr(0, 31) + "\n" + kLong.substr(31), kLongText},
      {kLong.substr(0, 33) + "=" + kLong.substr(33), kLongText},
      {kLong.substr(0, 41), kLongText.substr(0, 30)},  // leftover symbols after the blocks
      {std::string(32, '/'), std::string(24, '\xFF')},
      {std::string(32, '+') + "A", Repeat("\xFB\xEF\xBE", 8)},  // one symbol left: no byte
  };
  for (const TSimd path : test::SimdPaths()) {
    test::TForcedSimd forced(path);
    for (const DecodeCase& c : cases) {
      EXPECT_EQ(c.Decoded, test::MimeDecodeString(c.Cell))
          << SimdName(path) << ", cell: " << c.Cell;
      EXPECT_EQ(c.Decoded.size(), test::MimeDecodedLength(c.Cell)) << "cell: " << c.Cell;
    }
  }
}

TEST(CellDecoder, AppendsToExistingContent) {
  std::string out = "x";
  MimeDecodeAppend("QUJD", out);
  EXPECT_EQ("xABC", out);
}

TEST(CellDecoder, RoundTripsEveryByteValue) {
  std::string raw;
  for (int i = 0; i < 256; ++i) raw.push_back(static_cast<char>(i));
  raw += "tail";
  for (const TSimd path : test::SimdPaths()) {
    test::TForcedSimd forced(path);
    EXPECT_EQ(raw, test::MimeDecodeString(test::EncodeBase64(raw))) << SimdName(path);
  }
}

// What a report line shows of decoded bytes.
std::string Shown(std::string Bytes) {
  for (char& c : Bytes) c = c == '\r' || c == '\n' ? '|' : c == '\t' ? ' ' : c;
  return Bytes;
}

// Decodes Cell into a buffer of exactly the decoded length and the bytes the
// decoder may overwrite, with guard bytes behind it that must stay.
std::string DecodeGuarded(const std::string& Cell, std::size_t Length, TMimeShow Show) {
  constexpr std::size_t kGuard = 40;
  std::vector<char> buffer(Length + kMimeDecodeSlack + kGuard, '\x5A');
  const char* end = MimeDecodeTo(Cell, buffer.data(), Show);
  for (std::size_t i = Length + kMimeDecodeSlack; i < buffer.size(); ++i) {
    if (buffer[i] != '\x5A') return "wrote past the buffer at " + std::to_string(i);
  }
  return std::string(buffer.data(), static_cast<std::size_t>(end - buffer.data()));
}

// Every length around the block sizes, a byte outside the alphabet at every
// place, both ways of putting the bytes out, on every path: the same bytes as
// the literal model, written within the buffer the length promises.
TEST(CellDecoder, BlocksMatchTheModelOnEveryPath) {
  test::TRandom rng(1512);
  const char kOutside[] = {' ', '=', '\xC3', '-', '\n', '"'};
  std::vector<std::string> cells;
  for (std::size_t n = 0; n <= 60; ++n) {
    std::string raw;
    // Bytes that a report line shows otherwise come up often.
    for (std::size_t i = 0; i < n; ++i) {
      raw.push_back(rng.OneIn(4) ? "\r\n\t"[rng.Below(3)] : static_cast<char>(rng.Below(256)));
    }
    const std::string cell = test::EncodeBase64(raw);
    cells.push_back(cell);
    for (std::size_t at = 0; at <= cell.size(); ++at) {
      cells.push_back(cell.substr(0, at) + kOutside[at % sizeof kOutside] + cell.substr(at));
    }
  }
  for (const TSimd path : test::SimdPaths()) {
    test::TForcedSimd forced(path);
    for (const std::string& cell : cells) {
      const std::string expected = model::DecodeCell(cell);
      ASSERT_EQ(expected, DecodeGuarded(cell, expected.size(), TMimeShow::Bytes))
          << SimdName(path) << ", cell: " << cell;
      ASSERT_EQ(Shown(expected), DecodeGuarded(cell, expected.size(), TMimeShow::ReportLine))
          << SimdName(path) << ", cell: " << cell;
    }
  }
}

// A cell shown over a report line already laid out beneath it (the blanks
// and frame of its column): the shown bytes, then the line's own bytes again
// where the decoder wrote past them, and nothing touched further on.
std::string PlaceGuarded(const std::string& Cell, std::size_t Length) {
  constexpr std::size_t kGuard = 40;
  std::string under(Length + kMimePlaceSlack + kGuard, ' ');
  for (std::size_t i = 0; i < under.size(); ++i) under[i] = static_cast<char>('a' + i % 23);
  std::string line = under;
  WithMimeCells([&](auto Cells) {
    decltype(Cells)::PlaceShown(Cell, test::MimeSymbolCount(Cell), line.data(), under.data());
  });
  if (line.compare(Length, std::string::npos, under, Length) != 0) {
    return "the line beneath not kept after the cell";
  }
  return line.substr(0, Length);
}

TEST(CellDecoder, PlacesCellsOverTheLineBeneathOnEveryPath) {
  test::TRandom rng(1513);
  const char kOutside[] = {'=', ' ', '\xC3', '\n'};
  std::vector<std::string> cells;
  for (std::size_t n = 0; n <= 30; ++n) {
    std::string raw;
    for (std::size_t i = 0; i < n; ++i) {
      raw.push_back(rng.OneIn(4) ? "\r\n\t"[rng.Below(3)] : static_cast<char>(rng.Below(256)));
    }
    const std::string cell = test::EncodeBase64(raw);
    cells.push_back(cell);
    cells.push_back(cell + "=");
    for (std::size_t at = 0; at <= cell.size(); at += 3) {
      cells.push_back(cell.substr(0, at) + kOutside[at % sizeof kOutside] + cell.substr(at));
    }
    // The unused low bits of a last group set, which encoders leave clear
    // and the decoder drops: a decoder that lets what follows a cell's last
    // symbol reach them shows a wrong last byte.
    if (const std::size_t last = cell.find('='); last != std::string::npos) {
      std::string loose = cell;
      loose[last - 1] = '/';
      cells.push_back(loose);
      cells.push_back(loose.substr(0, last));
    }
  }
  for (const TSimd path : test::SimdPaths()) {
    test::TForcedSimd forced(path);
    for (const std::string& cell : cells) {
      const std::string expected = Shown(model::DecodeCell(cell));
      ASSERT_EQ(expected, PlaceGuarded(cell, expected.size()))
          << SimdName(path) << ", cell: " << cell;
    }
  }
}

// The count of symbols that the caller gives bounds what a cell shows, so
// that a count too small (the row's bytes no longer those split) cannot
// write past the room it was given: the cell shows at most the bytes that
// count gives, or is refused with the line untouched.
TEST(CellDecoder, ShowsNoMoreThanTheSymbolsItIsToldOf) {
  const std::vector<std::string> cells = {
      "QUJDREVGR0g=",                              // one block, padded
      "QUJD=REVG",                                 // an '=' within
      "QUJD REVGR0g",                              // a blank within
      "QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVphYmNk",  // past one block
  };
  constexpr std::size_t kRoom = 64;
  std::string under(kRoom + kMimePlaceSlack, ' ');
  for (std::size_t i = 0; i < under.size(); ++i) under[i] = static_cast<char>('a' + i % 23);
  for (const TSimd path : test::SimdPaths()) {
    test::TForcedSimd forced(path);
    for (const std::string& cell : cells) {
      for (std::size_t told = 0; told <= test::MimeSymbolCount(cell); ++told) {
        std::string line = under;
        bool shown = false;
        WithMimeCells([&](auto Cells) {
          shown = decltype(Cells)::PlaceShown(cell, told, line.data(), under.data());
        });
        const std::size_t room = shown ? MimeLengthOfSymbols(told) : 0;
        EXPECT_EQ(line.substr(room), under.substr(room))
            << SimdName(path) << ", cell: " << cell << ", symbols told: " << told;
      }
    }
  }
}

// A short cell's range test (a digits column's) against its decoding: bytes
// at and just past the edges of '0' .. '9', whole and cut groups, padding,
// and bytes outside the alphabet, which leave the cell to the caller.
TEST(CellDecoder, TellsWhetherShortCellsDecodeWithinARangeOnEveryPath) {
  test::TRandom rng(2207);
  const char kNear[] = {'/', '0', '5', '9', ':', '\0', '\xB9'};
  std::vector<std::string> cells = {"",    "=",   "==",   "A",    "MA",
                                    "MA=", "MDk", "MDk=", "OjA=", "L zk="};
  // Up to 24 bytes, 32 encoded: a block of AVX2's.
  for (std::size_t n = 1; n <= 24; ++n) {
    for (int round = 0; round < 12; ++round) {
      std::string raw(n, '7');
      // Mostly digits, with at most one byte from the edges.
      raw[rng.Below(n)] = kNear[rng.Below(sizeof kNear)];
      const std::string cell = test::EncodeBase64(raw);
      cells.push_back(cell);
      cells.push_back(cell.substr(0, cell.find('=')));
      cells.push_back(cell.substr(0, cell.size() - 1));
    }
  }
  for (const TSimd path : test::SimdPaths()) {
    test::TForcedSimd forced(path);
    std::size_t told = 0;
    for (const std::string& cell : cells) {
      const std::string decoded = model::DecodeCell(cell);
      const bool digits =
          !decoded.empty() && decoded.find_first_not_of("0123456789") == std::string::npos;
      int within = -1;
      WithMimeCells([&](auto Cells) {
        within = decltype(Cells)::ShortWithin(cell, test::MimeSymbolCount(cell), '0', '9');
      });
      if (within < 0) continue;
      ++told;
      ASSERT_EQ(within == 1, digits) << SimdName(path) << ", cell: " << cell;
    }
    // The vector paths tell nearly every cell themselves.
    if (path >= TSimd::Ssse3) {
      EXPECT_GT(told, cells.size() / 2) << SimdName(path);
    }
  }
}

// Values of any size are decoded a piece at a time; the pieces together are
// the whole decoding, whatever stands at their edges (bytes outside the
// alphabet, padding, a group of four cut by the edge), and Take can stop early.
TEST(CellDecoder, PiecesMakeTheWholeDecoding) {
  std::string text;
  for (std::size_t i = 0; text.size() < 300000; ++i) {
    text += "QUJD";
    if (i % 9000 == 0) text += "=!\r\x80 ";  // now and then near a piece's edge
    if (i % 16383 == 0) text += "Q";         // groups out of step with the bytes
  }
  for (const TMimeShow show : {TMimeShow::Bytes, TMimeShow::ReportLine}) {
    for (const std::string& encoded :
         {text, text.substr(0, 65536), text.substr(1, 65539), std::string("QQ=="), std::string()}) {
      std::string whole;
      MimeDecodeAppend(encoded, whole, show);
      std::string pieces;
      std::string scratch;
      MimeDecodePieces(encoded, show, scratch, [&](std::string_view Piece) {
        pieces.append(Piece);
        return true;
      });
      EXPECT_TRUE(whole == pieces) << encoded.size() << " bytes";
    }
  }
  std::string scratch;
  int calls = 0;
  MimeDecodePieces(text, TMimeShow::Bytes, scratch, [&](std::string_view) { return ++calls < 2; });
  EXPECT_EQ(2, calls);
}

}  // namespace
}  // namespace quorvix
