// Exception classes of the run-time layer. Every failure inside the program is
// one of these; ClassName() gives the name that diagnostics and the top-level
// handler print.
#pragma once

#include <stdexcept>
#include <string>
#include <utility>

namespace quorvix {

class Exception : public std::runtime_error {
 public:
  explicit Exception(const std::string& message) : std::runtime_error(message) {}
  virtual const char* ClassName() const noexcept { return "Exception"; }
  std::string Message() const { return what(); }
};

#define QUORVIX_EXCEPTION_CLASS(Name, Base)                           \
  class Name : public Base {                                          \
   public:                                                            \
    using Base::Base;                                                 \
    const char* ClassName() const noexcept override { return #Name; } \
  }

// The silent abort: abandons work on bad data. The platform never shows its
// message; this program keeps one so that the caller can say what went wrong.
QUORVIX_EXCEPTION_CLASS(EAbort, Exception);
QUORVIX_EXCEPTION_CLASS(ERangeError, Exception);
QUORVIX_EXCEPTION_CLASS(EStringListError, Exception);
QUORVIX_EXCEPTION_CLASS(EInOutError, Exception);
// The input changed while it was being read: a second reading of its bytes
// differs from the first, or the file became shorter.
QUORVIX_EXCEPTION_CLASS(EInputChanged, EInOutError);
QUORVIX_EXCEPTION_CLASS(EAssertionFailed, Exception);

#undef QUORVIX_EXCEPTION_CLASS

// A registry write that the store refused. The message is the fixed one the
// caller expects; Detail says where the store is and why it refused, so that
// the top level can tell the user what to fix.
class ERegistryException : public Exception {
 public:
  explicit ERegistryException(const std::string& message, std::string detail = {})
      : Exception(message), Detail_(std::move(detail)) {}
  const char* ClassName() const noexcept override { return "ERegistryException"; }
  const std::string& Detail() const noexcept { return Detail_; }

 private:
  std::string Detail_;
};

// The system's text for an error code (errno on POSIX systems, GetLastError or
// a registry status on Windows), without a closing full stop or line break, so
// that it ends a message the same way on every system.
std::string SystemErrorText(int Code);

[[noreturn]] inline void Abort(const std::string& reason = "Operation aborted") {
  throw EAbort(reason);
}

// Raises EInputChanged for the input named Name: the one wording, whichever
// reader finds the change.
[[noreturn]] inline void RaiseInputChanged(const std::string& Name) {
  throw EInputChanged("input '" + Name + "' changed during the conversion");
}

// ASCII letters to lower case, every other byte as it is: names that ignore
// case do so for ASCII only, whatever the locale.
constexpr unsigned char AsciiLower(unsigned char C) noexcept {
  return (C >= 'A' && C <= 'Z') ? static_cast<unsigned char>(C + ('a' - 'A')) : C;
}

}  // namespace quorvix
