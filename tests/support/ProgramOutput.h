// What the program prints when its start-up fails, checked in one place for the
// in-process, the child-process and the Wine tests.
#pragma once

#include <gtest/gtest.h>

#include <string>

namespace quorvix::test {

// Passes when Out is exactly the one line "Runtime error 217 at " with eight
// upper-case hexadecimal digits and CR LF.
inline ::testing::AssertionResult IsRuntimeError217Line(const std::string& Out) {
  const std::string head = "Runtime error 217 at ";
  bool ok = Out.size() == head.size() + 10 && Out.compare(0, head.size(), head) == 0 &&
            Out.compare(head.size() + 8, 2, "\r\n") == 0;
  for (std::size_t i = head.size(); ok && i < head.size() + 8; ++i) {
    ok = (Out[i] >= '0' && Out[i] <= '9') || (Out[i] >= 'A' && Out[i] <= 'F');
  }
  if (ok) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "not a \"Runtime error 217 at XXXXXXXX\" CR LF line: [" << Out << "]";
}

}  // namespace quorvix::test
