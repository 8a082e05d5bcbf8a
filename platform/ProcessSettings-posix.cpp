#include <signal.h>

#include "Files.h"
#include "Posix.h"
#include "ProcessSettings.h"

namespace quorvix {

namespace {

void OnInterrupt(int Signal) {
  RemovePendingTemporaryFiles();
  // Die of the same signal, so that the parent sees why the run ended.
  ::signal(Signal, SIG_DFL);
  ::raise(Signal);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, Signal);
  ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
}

}  // namespace

void ApplyProcessSettings() noexcept {
  ::signal(SIGXFSZ, SIG_IGN);
  ::signal(SIGPIPE, SIG_IGN);
  struct sigaction action {};
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  for (const int s : kInterruptSignals) sigaddset(&action.sa_mask, s);
  for (const int s : kInterruptSignals) {
    struct sigaction old {};
    // nohup and background jobs start with some of these ignored; keep that.
    if (::sigaction(s, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    ::sigaction(s, &action, nullptr);
  }
}

}  // namespace quorvix
