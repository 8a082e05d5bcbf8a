// Bytes held in memory as an input, for tests, benchmarks and fuzz targets
// that need no file, and an input that changes while it is read.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "InputFile.h"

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
// read before it, it gives Then instead of First. Each walk over bytes that
// have left the reader's buffer starts with such a read, and reads forward
// from there, so N picks the walk: with a file larger than the buffer, 1 is the
// first walk over a section after the pass that indexes and measures the file
// (the one that writes it, in a conversion), 2 the next. The size stays
// First's, as a file's is taken when it is opened.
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
    if (Offset < ReadEnd_) ++Rereadings_;
    const std::string& bytes = Switched() ? Then_ : First_;
    const std::size_t n =
        Offset >= bytes.size()
            ? 0
            : std::min<std::size_t>(Count, static_cast<std::size_t>(bytes.size() - Offset));
    if (n > 0) std::memcpy(Buffer, bytes.data() + Offset, n);
    ReadEnd_ = Offset + n;
    return n;
  }
  // Whether the reads have come to Then, so that a test knows its moment came.
  bool Switched() const noexcept { return Rereadings_ >= SwitchAt_; }

 private:
  std::string First_;
  std::string Then_;
  std::string Name_;
  int SwitchAt_;
  int Rereadings_ = 0;
  std::uint64_t ReadEnd_ = 0;  // where the last read ended
};

}  // namespace quorvix::test
