#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include "BatchRun.h"
#include "Raises.h"
#include "SysUtils.h"
#include "Thread.h"

namespace quorvix {
namespace {

struct TNumber {
  int Value = 0;
  int Result = 0;
};

// Uneven work, so that the two threads overtake each other.
void Double(TNumber& Batch) {
  if (Batch.Value % 3 == 0) {
    std::atomic<int> spin{0};
    while (spin.fetch_add(1) < 20000) {
    }
  }
  if (Batch.Value > 50 && Batch.Value % 7 == 3) {
    throw ERangeError("batch " + std::to_string(Batch.Value));
  }
  Batch.Result = 2 * Batch.Value;
}

// Batches come out in the order they went in, whichever thread worked them;
// the first failure raised is the earliest batch's, after every batch before
// it was delivered.
TEST(BatchRun, DeliversInOrderAndRaisesTheEarliestFailure) {
  TWorker worker;
  std::vector<int> delivered;
  for (const int count : {50, 2000}) {
    SCOPED_TRACE(std::to_string(count) + " batches");
    delivered.clear();
    const auto run = [&] {
      TBatchRun<TNumber> batches(&worker, Double,
                                 [&](TNumber& Batch) { delivered.push_back(Batch.Result); });
      for (int i = 0; i < count; ++i) {
        TNumber& batch = batches.Free();
        batch.Value = i;
        batches.Submit(batch, i + 1 == count);
      }
      batches.Finish();
    };
    if (count == 50) {
      run();
    } else {
      EXPECT_TRUE(test::Raises<ERangeError>(run, "batch 52"));
    }
    ASSERT_EQ(static_cast<std::size_t>(std::min(count, 52)), delivered.size());
    for (std::size_t i = 0; i < delivered.size(); ++i) {
      ASSERT_EQ(2 * static_cast<int>(i), delivered[i]);
    }
  }
}

}  // namespace
}  // namespace quorvix
