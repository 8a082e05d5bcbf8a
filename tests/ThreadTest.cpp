#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "Raises.h"
#include "SysUtils.h"
#include "Thread.h"

namespace quorvix {
namespace {

// Jobs run one at a time, in the order handed over, each seeing what the one
// before wrote; a job's failure is raised by the Wait after it, once, and the
// worker goes on with the next job.
TEST(Worker, RunsJobsInTurnAndRaisesTheirFailuresAtTheWait) {
  TWorker worker;
  worker.Wait();  // nothing handed over yet
  std::vector<int> seen;
  for (int i = 0; i < 1000; ++i) {
    worker.Start([&seen, i] { seen.push_back(i); });
    worker.Wait();
  }
  ASSERT_EQ(1000u, seen.size());
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(i, seen[static_cast<std::size_t>(i)]);

  worker.Start([] { RaiseInputChanged("in.txt"); });
  EXPECT_TRUE(test::Raises<EInputChanged>([&] { worker.Wait(); },
                                          "input 'in.txt' changed during the conversion"));
  worker.Wait();  // raised once only

  worker.Start([&seen] { seen.clear(); });
  worker.Wait();
  EXPECT_TRUE(seen.empty());
}

// A worker that goes while its job runs lets the job end first.
TEST(Worker, EndsOnlyAfterTheJobInHand) {
  std::atomic<bool> started{false};
  std::atomic<std::uint64_t> steps{0};
  {
    TWorker worker;
    worker.Start([&] {
      started.store(true);
      while (steps.fetch_add(1) < 20'000'000) {
      }
    });
    while (!started.load()) {
    }
  }
  EXPECT_GT(steps.load(), 20'000'000u);
}

// Data handed over under the monitor arrives whole and in order: the worker
// hands over numbers in small runs while this thread waits for each run and
// takes what is there, so that both sides wait on each other many times.
TEST(Monitor, HandsDataOverBetweenThreads) {
  TMonitor monitor;
  std::vector<int> handed;  // under the monitor
  bool ended = false;
  TWorker worker;
  worker.Start([&] {
    for (int i = 0; i < 20000; ++i) monitor.Change([&] { handed.push_back(i); });
    monitor.Change([&] { ended = true; });
  });
  std::vector<int> taken;
  for (bool done = false; !done;) {
    std::vector<int> run;
    monitor.Await([&] { return !handed.empty() || ended; },
                  [&] {
                    run.swap(handed);
                    done = ended && run.empty();
                  });
    taken.insert(taken.end(), run.begin(), run.end());
  }
  worker.Wait();
  ASSERT_EQ(20000u, taken.size());
  for (int i = 0; i < 20000; ++i) ASSERT_EQ(i, taken[static_cast<std::size_t>(i)]);
}

}  // namespace
}  // namespace quorvix
