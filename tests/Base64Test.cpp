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

}  // namespace
}  // namespace quorvix
