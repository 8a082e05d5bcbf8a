// Batches of work shared between this thread and a worker thread, and
// delivered in the order they were submitted: the two passes of a conversion
// read on this thread and fill batches (rows to measure, rows to lay out),
// which the worker takes, oldest first, for as long as there are any; this
// thread works one itself only when no batch is free to fill.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <utility>

#include "Thread.h"

namespace quorvix {

template <typename TBatch>
class TBatchRun {
 public:
  // Work runs on either thread and must touch nothing but its batch (and
  // what no thread changes meanwhile); Deliver runs here, one batch at a time
  // in the order of Submit. A failure of Work is raised when its batch's turn
  // to be delivered comes, so that failures come in that order too.
  using TStep = std::function<void(TBatch&)>;
  TBatchRun(TWorker* Worker, TStep Work, TStep Deliver)
      : Worker_(Worker), Work_(std::move(Work)), Deliver_(std::move(Deliver)) {}
  // Waits for the worker, which may still be working a batch.
  ~TBatchRun() {
    if (!WorkerRunning_) return;
    try {
      Worker_->Wait();
    } catch (...) {
      // The worker keeps its failures in the batches.
    }
  }
  TBatchRun(const TBatchRun&) = delete;
  TBatchRun& operator=(const TBatchRun&) = delete;

  // A batch to fill, as Deliver left it. When every batch is taken, first
  // works one here, or waits for the worker, and delivers what is done.
  TBatch& Free() {
    for (;;) {
      for (TSlot& slot : Slots_) {
        if (slot.State.load(std::memory_order_acquire) == TState::Free) return slot.Batch;
      }
      Step();
    }
  }

  // Batch, taken from Free and filled, for the worker to take (the oldest
  // first) or for this thread, once none is free. The Last one before Finish
  // calls no worker: this thread would only wait for it.
  void Submit(TBatch& Batch, bool Last) {
    TSlot& slot = SlotOf(Batch);
    slot.Sequence.store(NextSequence_++, std::memory_order_relaxed);
    Order_[(First_ + Pending_++) % kSlots] = &slot;
    slot.State.store(TState::Filled, std::memory_order_release);
    if (!Last) CallWorker();
    DeliverDone();
  }

  // Works or waits until every batch submitted is delivered, and the worker
  // is idle, free for another run.
  // Once a failure is raised, the batches after it are neither delivered nor
  // raised: the first failure in their order is the run's.
  void Finish() {
    while (Pending_ > 0 && !Failed_) Step();
    StopWorker();
  }

 private:
  // Free: this thread's, to fill. Filled: for either thread to claim.
  // Working: claimed. Done: worked, for this thread to deliver.
  enum class TState { Free, Filled, Working, Done };
  struct TSlot {
    TBatch Batch;
    std::atomic<TState> State{TState::Free};
    std::atomic<std::uint64_t> Sequence{0};
    std::exception_ptr Failure;
  };
  // While the worker works through the batches filled, this thread fills the
  // free ones and works one itself only when none is free.
  static constexpr std::size_t kSlots = 4;

  // One move towards delivery: this thread works the newest batch filled
  // (the worker takes the oldest), or with none left waits for the worker.
  void Step() {
    if (FilledCount() >= 2) CallWorker();
    if (TSlot* mine = Claim(false)) {
      RunWork(*mine);
    } else {
      StopWorker();
    }
    DeliverDone();
  }

  // The worker's job: batches filled, oldest first, until none is left.
  void WorkerLoop() noexcept {
    while (TSlot* slot = Claim(true)) RunWork(*slot);
  }

  // Starts the worker's job unless it is running.
  void CallWorker() {
    if (!Worker_) return;
    if (WorkerRunning_ && !Worker_->Busy()) StopWorker();
    if (WorkerRunning_) return;
    Worker_->Start([this] { WorkerLoop(); });
    WorkerRunning_ = true;
  }

  // Waits until the worker's job has ended: every batch it claimed is done.
  void StopWorker() {
    if (!WorkerRunning_) return;
    WorkerRunning_ = false;
    Worker_->Wait();  // RunWork keeps every failure in its slot
  }

  // A filled batch, the oldest or the newest, claimed for the calling thread.
  TSlot* Claim(bool Oldest) {
    for (;;) {
      TSlot* pick = nullptr;
      std::uint64_t pickSequence = 0;
      for (TSlot& slot : Slots_) {
        if (slot.State.load(std::memory_order_acquire) != TState::Filled) continue;
        const std::uint64_t sequence = slot.Sequence.load(std::memory_order_relaxed);
        if (!pick || (Oldest ? sequence < pickSequence : sequence > pickSequence)) {
          pick = &slot;
          pickSequence = sequence;
        }
      }
      if (!pick) return nullptr;
      TState filled = TState::Filled;
      if (pick->State.compare_exchange_strong(filled, TState::Working, std::memory_order_acq_rel)) {
        return pick;
      }
    }
  }

  std::size_t FilledCount() const {
    std::size_t n = 0;
    for (const TSlot& slot : Slots_) {
      if (slot.State.load(std::memory_order_acquire) == TState::Filled) ++n;
    }
    return n;
  }

  TSlot& SlotOf(TBatch& Batch) {
    for (TSlot& slot : Slots_) {
      if (&slot.Batch == &Batch) return slot;
    }
    std::terminate();  // not one of this run's batches
  }

  // On either thread.
  void RunWork(TSlot& Slot) noexcept {
    try {
      Work_(Slot.Batch);
    } catch (...) {
      Slot.Failure = std::current_exception();
    }
    Slot.State.store(TState::Done, std::memory_order_release);
  }

  void DeliverDone() {
    while (Pending_ > 0 && Order_[First_]->State.load(std::memory_order_acquire) == TState::Done) {
      TSlot& slot = *Order_[First_];
      First_ = (First_ + 1) % kSlots;
      --Pending_;
      slot.State.store(TState::Free, std::memory_order_relaxed);
      if (slot.Failure) {
        Failed_ = true;
        std::rethrow_exception(std::exchange(slot.Failure, nullptr));
      }
      Deliver_(slot.Batch);
    }
  }

  TWorker* Worker_;
  TStep Work_;
  TStep Deliver_;
  std::array<TSlot, kSlots> Slots_;
  // The batches submitted and not yet delivered, in order: a ring. This
  // thread's alone, like the rest below.
  std::array<TSlot*, kSlots> Order_{};
  std::size_t First_ = 0;
  std::size_t Pending_ = 0;
  std::uint64_t NextSequence_ = 0;
  bool WorkerRunning_ = false;
  bool Failed_ = false;
};

}  // namespace quorvix
