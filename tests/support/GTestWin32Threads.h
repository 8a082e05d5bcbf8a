// Included before everything else in the Windows test builds. GoogleTest's
// Notification waits on std::mutex and std::condition_variable, which the win32
// thread model of the toolchain does not have; GoogleTest takes this one
// instead. Only GoogleTest's own thread helper waits on it, and no test here
// uses that, so a plain flag does.
#pragma once

#include <atomic>

namespace testing::internal {

class Notification {
 public:
  Notification() = default;
  Notification(const Notification&) = delete;
  Notification& operator=(const Notification&) = delete;

  void Notify() { Notified_.store(true); }
  void WaitForNotification() {
    while (!Notified_.load()) {
    }
  }

 private:
  std::atomic<bool> Notified_{false};
};

}  // namespace testing::internal

#define GTEST_HAS_NOTIFICATION_ 1
