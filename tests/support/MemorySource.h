// Bytes held in memory as an input, for tests, benchmarks and fuzz targets
// that need no file, and an input that changes while it is read.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "InputFile.h"
#include "Thread.h"

namespace quorvix::test {

class TMemorySource final : public TByteSource {
 public:
  explicit TMemorySource(std::string Bytes, std::string Name = "memory")
      : Bytes_(std::move(Bytes)), Name_(std::move(Name)) {}
  const std::string& Name() const noexcept override { return Name_; }
  std::uint64_t Size() const noexcept override { return Bytes_.size(); }
  std::size_t ReadAt(std::uint64_t Offset, char* Buffer, std::size_t Count) override {
    if (Offset >= Bytes_.size()) return 0;
    const std::size_t n =
        std::min<std::size_t>(Count, static_cast<std::size_t>(Bytes_.size() - Offset));
    std::memcpy(Buffer, Bytes_.data() + Offset, n);
    return n;
  }
  // The bytes, which a test may change between reads.
  std::string& Bytes() noexcept { return Bytes_; }

 private:
  std::string Bytes_;
  std::string Name_;
};

// Bytes that are rewritten in place while they are read, at a moment a test
// chooses: from the Nth read that goes back, starting before the end of the
// read before it on the same thread, it gives Then instead of First, to that
// thread and every later read. A thread's first read comes after the
// furthest read of any thread so far. Each walk over bytes that have left a
// reader's buffer starts with such a read, and reads forward from there, so
// N picks the walk: with a file larger than the buffer, 1 is the first walk
// over a section after the reader's pass over the whole file (the one that
// writes it, in a conversion; on two threads, the writer's first walk comes
// after the other thread's pass over that section, which never goes back
// and sees First), 2 the next. The size stays First's, as a file's is taken
// when it is opened. Reads may come from two threads at once.
class TSwitchingSource final : public TByteSource {
 public:
  TSwitchingSource(std::string First, std::string Then, int Rereading = 1,
                   std::string Name = "in.txt")
      : First_(std::move(First)),
        Then_(std::move(Then)),
        Name_(std::move(Name)),
        SwitchAt_(Rereading) {}
  const std::string& Name() const noexcept override { return Name_; }
  std::uint64_t Size() const noexcept override { return First_.size(); }
  std::size_t ReadAt(std::uint64_t Offset, char* Buffer, std::size_t Count) override {
    bool switched = false;
    Monitor_.Change([&] {
      TReading& reading = ReadingOfThisThread();
      if (Offset < reading.End) ++reading.Rereadings;
      switched = reading.Rereadings >= SwitchAt_;
      if (switched) Switched_ = true;
      const std::size_t size = (switched ? Then_ : First_).size();
      reading.End = Offset >= size ? Offset : std::min<std::uint64_t>(Offset + Count, size);
      Furthest_ = std::max(Furthest_, reading.End);
    });
    const std::string& bytes = switched ? Then_ : First_;
    const std::size_t n =
        Offset >= bytes.size()
            ? 0
            : std::min<std::size_t>(Count, static_cast<std::size_t>(bytes.size() - Offset));
    if (n > 0) std::memcpy(Buffer, bytes.data() + Offset, n);
    return n;
  }
  // Whether the reads have come to Then, so that a test knows its moment came.
  bool Switched() {
    bool switched = false;
    Monitor_.Change([&] { switched = Switched_; });
    return switched;
  }

 private:
  struct TReading {
    const void* Thread;
    int Rereadings = 0;
    std::uint64_t End = 0;  // where its last read ended
  };
  // Under the monitor.
  TReading& ReadingOfThisThread() {
    thread_local const char token = 0;
    for (TReading& r : Readings_) {
      if (r.Thread == &token) return r;
    }
    Readings_.push_back(TReading{&token, 0, Furthest_});
    return Readings_.back();
  }

  std::string First_;
  std::string Then_;
  std::string Name_;
  int SwitchAt_;
  TMonitor Monitor_;
  std::vector<TReading> Readings_;
  std::uint64_t Furthest_ = 0;  // where the furthest read ended
  bool Switched_ = false;
};

}  // namespace quorvix::test
