#include <windows.h>

#include "SysUtils.h"
#include "Thread.h"

namespace quorvix {

// The run-time's std::thread and std::mutex are missing from this build
// (mingw's win32 thread model), so the worker stands on the system's own
// thread, slim lock and condition variable.
struct TWorker::TState {
  SRWLOCK Lock = SRWLOCK_INIT;
  CONDITION_VARIABLE Changed = CONDITION_VARIABLE_INIT;
  std::function<void()> Job;
  bool Pending = false;  // a job handed over and not yet ended
  bool Stopping = false;
  std::exception_ptr Failure;
  HANDLE Thread = nullptr;

  void Sleep() { ::SleepConditionVariableSRW(&Changed, &Lock, INFINITE, 0); }

  void Run() {
    ::AcquireSRWLockExclusive(&Lock);
    for (;;) {
      while (!((Pending && Job) || Stopping)) Sleep();
      if (!Job) break;
      std::function<void()> job = std::move(Job);
      Job = nullptr;
      ::ReleaseSRWLockExclusive(&Lock);
      std::exception_ptr failure;
      try {
        job();
      } catch (...) {
        failure = std::current_exception();
      }
      ::AcquireSRWLockExclusive(&Lock);
      Failure = failure;
      Pending = false;
      ::WakeAllConditionVariable(&Changed);
    }
    ::ReleaseSRWLockExclusive(&Lock);
  }

  // A 32-bit thread starts on a stack aligned to 4 bytes only, where the
  // compiled code keeps 16-byte vectors in its frames as if aligned to 16:
  // the entry realigns it.
  __attribute__((force_align_arg_pointer)) static DWORD WINAPI Enter(LPVOID State) {
    static_cast<TState*>(State)->Run();
    return 0;
  }
};

TWorker::TWorker() : State_(std::make_unique<TState>()) {
  State_->Thread = ::CreateThread(nullptr, 0, &TState::Enter, State_.get(), 0, nullptr);
  if (!State_->Thread) {
    throw Exception("cannot start a thread: " +
                    SystemErrorText(static_cast<int>(::GetLastError())));
  }
}

TWorker::~TWorker() {
  ::AcquireSRWLockExclusive(&State_->Lock);
  State_->Stopping = true;
  ::WakeAllConditionVariable(&State_->Changed);
  ::ReleaseSRWLockExclusive(&State_->Lock);
  // The thread ends once the job in hand, if any, has ended.
  ::WaitForSingleObject(State_->Thread, INFINITE);
  ::CloseHandle(State_->Thread);
}

void TWorker::Start(std::function<void()> Job) {
  ::AcquireSRWLockExclusive(&State_->Lock);
  State_->Job = std::move(Job);
  State_->Pending = true;
  State_->Failure = nullptr;
  ::WakeAllConditionVariable(&State_->Changed);
  ::ReleaseSRWLockExclusive(&State_->Lock);
}

void TWorker::Wait() {
  ::AcquireSRWLockExclusive(&State_->Lock);
  while (State_->Pending) State_->Sleep();
  std::exception_ptr failure = State_->Failure;
  State_->Failure = nullptr;
  ::ReleaseSRWLockExclusive(&State_->Lock);
  if (failure) std::rethrow_exception(failure);
}

bool TWorker::Busy() {
  ::AcquireSRWLockShared(&State_->Lock);
  const bool pending = State_->Pending;
  ::ReleaseSRWLockShared(&State_->Lock);
  return pending;
}

struct TMonitor::TState {
  SRWLOCK Lock = SRWLOCK_INIT;
  CONDITION_VARIABLE Changed = CONDITION_VARIABLE_INIT;
};

TMonitor::TMonitor() : State_(std::make_unique<TState>()) {}

TMonitor::~TMonitor() = default;

void TMonitor::Change(const std::function<void()>& Change) {
  ::AcquireSRWLockExclusive(&State_->Lock);
  Change();
  ::WakeAllConditionVariable(&State_->Changed);
  ::ReleaseSRWLockExclusive(&State_->Lock);
}

void TMonitor::Await(const std::function<bool()>& Ready, const std::function<void()>& Take) {
  ::AcquireSRWLockExclusive(&State_->Lock);
  while (!Ready()) ::SleepConditionVariableSRW(&State_->Changed, &State_->Lock, INFINITE, 0);
  Take();
  ::ReleaseSRWLockExclusive(&State_->Lock);
}

unsigned ProcessorCount() noexcept {
  DWORD_PTR process = 0;
  DWORD_PTR system = 0;
  if (!::GetProcessAffinityMask(::GetCurrentProcess(), &process, &system)) return 1;
  unsigned processors = 0;
  for (; process != 0; process &= process - 1) ++processors;
  return processors > 1 ? processors : 1;
}

}  // namespace quorvix
