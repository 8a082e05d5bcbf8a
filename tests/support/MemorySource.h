// Bytes held in memory as an input, for tests, benchmarks and fuzz targets
// that need no file.
#pragma once

#include <algorithm>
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

}  // namespace quorvix::test
