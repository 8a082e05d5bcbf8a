#include <pthread.h>
#include <sched.h>
#include <signal.h>

#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include "Posix.h"
#include "SysUtils.h"
#include "Thread.h"

namespace quorvix {

struct TWorker::TState {
  std::mutex Lock;
  std::condition_variable Changed;
  std::function<void()> Job;
  bool Pending = false;  // a job handed over and not yet ended
  bool Stopping = false;
  std::exception_ptr Failure;
  std::thread Thread;

  void Run() {
    std::unique_lock<std::mutex> hold(Lock);
    for (;;) {
      Changed.wait(hold, [&] { return (Pending && Job) || Stopping; });
      if (!Job) return;
      std::function<void()> job = std::move(Job);
      Job = nullptr;
      hold.unlock();
      std::exception_ptr failure;
      try {
        job();
      } catch (...) {
        failure = std::current_exception();
      }
      hold.lock();
      Failure = failure;
      Pending = false;
      Changed.notify_all();
    }
  }
};

// The thread holds the interruptions back for good, from its start: their
// handler must run on a thread that holds them back where a step must not
// be cut in two (Files-posix.cpp), never on one that runs on meanwhile.
TWorker::TWorker() : State_(std::make_unique<TState>()) {
  sigset_t interrupts;
  sigset_t old;
  sigemptyset(&interrupts);
  for (const int s : kInterruptSignals) sigaddset(&interrupts, s);
  ::pthread_sigmask(SIG_BLOCK, &interrupts, &old);
  try {
    State_->Thread = std::thread([State = State_.get()] { State->Run(); });
  } catch (const std::system_error& e) {
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
    throw Exception(std::string("cannot start a thread: ") + e.what());
  }
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

TWorker::~TWorker() {
  {
    std::lock_guard<std::mutex> hold(State_->Lock);
    State_->Stopping = true;
    State_->Changed.notify_all();
  }
  // The thread ends once the job in hand, if any, has ended.
  State_->Thread.join();
}

void TWorker::Start(std::function<void()> Job) {
  std::lock_guard<std::mutex> hold(State_->Lock);
  State_->Job = std::move(Job);
  State_->Pending = true;
  State_->Failure = nullptr;
  State_->Changed.notify_all();
}

void TWorker::Wait() {
  std::unique_lock<std::mutex> hold(State_->Lock);
  State_->Changed.wait(hold, [&] { return !State_->Pending; });
  if (std::exception_ptr failure = std::exchange(State_->Failure, nullptr)) {
    std::rethrow_exception(failure);
  }
}

bool TWorker::Busy() {
  std::lock_guard<std::mutex> hold(State_->Lock);
  return State_->Pending;
}

struct TMonitor::TState {
  std::mutex Lock;
  std::condition_variable Changed;
};

TMonitor::TMonitor() : State_(std::make_unique<TState>()) {}

TMonitor::~TMonitor() = default;

void TMonitor::Change(const std::function<void()>& Change) {
  std::lock_guard<std::mutex> hold(State_->Lock);
  Change();
  State_->Changed.notify_all();
}

void TMonitor::Await(const std::function<bool()>& Ready, const std::function<void()>& Take) {
  std::unique_lock<std::mutex> hold(State_->Lock);
  State_->Changed.wait(hold, Ready);
  Take();
}

unsigned ProcessorCount() noexcept {
  cpu_set_t allowed;
  if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return 1;
  const int processors = CPU_COUNT(&allowed);
  return processors > 1 ? static_cast<unsigned>(processors) : 1;
}

}  // namespace quorvix
