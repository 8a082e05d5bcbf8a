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

// The processors this process may run on; 1 when that cannot be found.
unsigned ProcessorCount() noexcept;
// How many threads a conversion may use: ProcessorCount, or 1 when the
// environment sets QUORVIX_THREADS=1 (for measuring one thread's work).
unsigned ConversionThreads() noexcept;

}  // namespace quorvix
