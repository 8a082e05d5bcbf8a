#include <gtest/gtest.h>

#include "Base64.h"
#include "Generate.h"
#include "MimeHelpers.h"

namespace quorvix {
namespace {

struct DecodeCase {
  std::string Cell;
  std::string Decoded;
};

TEST(CellDecoder, DecodesLeniently) {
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
  };
  for (const DecodeCase& c : cases) {
    EXPECT_EQ(c.Decoded, test::MimeDecodeString(c.Cell)) << "cell: " << c.Cell;
    EXPECT_EQ(c.Decoded.size(), test::MimeDecodedLength(c.Cell)) << "cell: " << c.Cell;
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
  EXPECT_EQ(raw, test::MimeDecodeString(test::EncodeBase64(raw)));
}

// Values of any size are decoded a piece at a time; the pieces together are
// the whole decoding, whatever stands at their edges (bytes outside the
// alphabet, padding, a group of four cut by the edge), and Take can stop early.
TEST(CellDecoder, PiecesMakeTheWholeDecoding) {
  std::string text;
  for (std::size_t i = 0; text.size() < 300000; ++i) {
    text += "QUJD";
    if (i % 9000 == 0) text += "=!\r\x80 ";  // now and then near a piece's edge
    if (i % 16383 == 0) text += "Q";          // groups out of step with the bytes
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
