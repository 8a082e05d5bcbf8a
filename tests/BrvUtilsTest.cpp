#include <gtest/gtest.h>

#include "brvUtils.h"

namespace quorvix {
namespace {

TEST(IsDigitsTest, AcceptsOnlyNonEmptyAsciiDigitRuns) {
  const struct {
    std::string S;
    bool Digits;
  } cases[] = {
      {"0", true},       {"007", true}, {"1234567890", true}, {"", false},
      {"-1", false},     {"+1", false}, {"1 2", false},       {"1.5", false},
      {"1e3", false},    {" 1", false}, {"\xD9", false},      {std::string("1\0", 2), false},
      {"12\xB2", false},  // a superscript two in a single-byte code page
  };
  for (const auto& c : cases) EXPECT_EQ(c.Digits, IsDigits(c.S)) << c.S;
}

}  // namespace
}  // namespace quorvix
