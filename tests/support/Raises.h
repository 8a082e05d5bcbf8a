// "This call raises this class with this message", as one assertion, so that
// table-driven tests need no hand-written try/catch blocks.
#pragma once

#include <gtest/gtest.h>

#include <exception>
#include <string>
#include <string_view>
#include <typeinfo>

#include "SysUtils.h"

namespace quorvix::test {

// Passes when Call raises an exception of exactly class E whose message is
// Message; otherwise says what happened instead.
template <class E, class F>
::testing::AssertionResult Raises(F&& Call, std::string_view Message) {
  try {
    Call();
  } catch (const Exception& e) {
    if (typeid(e) == typeid(E) && e.Message() == Message) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << e.ClassName() << " raised with \"" << e.Message() << "\", expected "
           << E(std::string()).ClassName() << " with \"" << Message << "\"";
  } catch (const std::exception& e) {
    return ::testing::AssertionFailure() << "foreign exception \"" << e.what() << "\"";
  }
  return ::testing::AssertionFailure() << "nothing raised, expected \"" << Message << "\"";
}

}  // namespace quorvix::test
