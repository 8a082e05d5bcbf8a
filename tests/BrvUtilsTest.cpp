#include <gtest/gtest.h>

#include "brvUtils.h"

namespace quorvix {
namespace {

TEST(IsDigitsTest, AcceptsOnlyNonEmptyAsciiDigitRuns) {
  const struct {
    std::string S;
    bool Digits;
  } cases[] = {
      {"0", true},
      {"007", true},
      {"1234567890", true},
      {"", false},
      {"-1", false},
      {"+1", false},
      {"1 2", false},
      {"1.5", false},
      {"1e3", false},
      {" 1", false},
      {"\xD9", false},
      {std::string("1\0", 2), false},
      {"12\xB2", false},  // a superscript two in a single-byte code page
      // The bytes on either side of the digits, and a byte that carries
      // into its neighbour, in every place of words of four and of eight.
      {"0123", true},
      {"0123456", true},
      {"012345678", true},
      {"01234567890123456", true},
      {"/123", false},
      {"012:", false},
      {"0123456/", false},
      {"12345678:", false},
      {"\xFA"
       "9999",
       false},
      {"9\xFA"
       "99",
       false},
      {"12345\xFF"
       "78",
       false},
      {"\x39\x39\x39\x3A", false},
      {"1234567890123456\x2F", false},
  };
  for (const auto& c : cases) EXPECT_EQ(c.Digits, IsDigits(c.S)) << c.S;
}

// Every length up to two words, every place of a byte that is not a digit.
TEST(IsDigitsTest, FindsTheOneOtherByteAnywhere) {
  for (std::size_t n = 1; n <= 17; ++n) {
    EXPECT_TRUE(IsDigits(std::string(n, '7'))) << n;
    for (std::size_t at = 0; at < n; ++at) {
      for (const char other : {'/', ':', '\x00', '\xFA', '\xB9'}) {
        std::string s(n, '9');
        s[at] = other;
        EXPECT_FALSE(IsDigits(s)) << n << " " << at << " " << int(other);
      }
    }
  }
}

}  // namespace
}  // namespace quorvix
