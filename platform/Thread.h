// A second thread for the conversion: one worker that runs one job at a time
// beside its owner, which hands a job over and later waits for it. Built on
// the system's own threads and locks (the Windows build's run-time has no
// std::thread).
#pragma once

#include <exception>
#include <functional>
#include <memory>

namespace quorvix {

class TWorker {
 public:
  // Starts the thread; raises Exception when the system refuses one.
  TWorker();
  // Waits for the job in hand, then ends the thread. Never throws.
  ~TWorker();
  TWorker(const TWorker&) = delete;
  TWorker& operator=(const TWorker&) = delete;

  // Hands Job to the thread. The job handed over before must have been waited
  // for.
  void Start(std::function<void()> Job);
  // Waits until the job handed over last has ended (at once when there is
  // none), and raises again what it raised.
  void Wait();
  // Whether the job handed over last is still running; Wait then blocks.
  bool Busy();

 private:
  struct TState;
  std::unique_ptr<TState> State_;
};

// A lock and its condition, for data that one thread hands over to another:
// one changes it under the lock and wakes the others, which wait under the
// lock until it is what they need.
class TMonitor {
 public:
  TMonitor();
  ~TMonitor();
  TMonitor(const TMonitor&) = delete;
  TMonitor& operator=(const TMonitor&) = delete;

  // Runs Change under the lock, then wakes every thread in Await. Change
  // must not throw.
  void Change(const std::function<void()>& Change);
  // Waits until Ready, called under the lock, holds; then runs Take under
  // the lock. Neither may throw.
  void Await(const std::function<bool()>& Ready, const std::function<void()>& Take);

 private:
  struct TState;
  std::unique_ptr<TState> State_;
};

// The processors this process may run on; 1 when that cannot be found.
unsigned ProcessorCount() noexcept;
// How many threads a conversion may use: ProcessorCount, or 1 when the
// environment sets QUORVIX_THREADS=1 (for measuring one thread's work).
unsigned ConversionThreads() noexcept;

}  // namespace quorvix
