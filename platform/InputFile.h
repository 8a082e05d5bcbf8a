// Reading the input: a source of bytes at given offsets, whose size is fixed
// when it is opened, so that a file that grows meanwhile is read only up to
// that size and one that shrinks is noticed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace quorvix {

class TByteSource {
 public:
  virtual ~TByteSource() = default;
  // Names the source in error messages.
  virtual const std::string& Name() const noexcept = 0;
  // The size when the source was opened.
  virtual std::uint64_t Size() const noexcept = 0;
  // Reads up to Count bytes at Offset into Buffer and returns how many it
  // read; fewer than asked for only where the source ends. Raises EInOutError
  // naming the source and the reason.
  virtual std::size_t ReadAt(std::uint64_t Offset, char* Buffer, std::size_t Count) = 0;
};

// A regular file opened for reading, other writers denied where the system
// can.
class TInputFile final : public TByteSource {
 public:
  // Raises EInOutError "cannot open 'Path': reason", also for anything but a
  // regular file (a directory, a named pipe, a device), which is opened
  // without waiting and refused.
  explicit TInputFile(std::string Path);
  ~TInputFile() noexcept override;
  TInputFile(const TInputFile&) = delete;
  TInputFile& operator=(const TInputFile&) = delete;

  const std::string& Name() const noexcept override { return Path_; }
  std::uint64_t Size() const noexcept override { return Size_; }
  std::size_t ReadAt(std::uint64_t Offset, char* Buffer, std::size_t Count) override;

 private:
  std::string Path_;
  std::intptr_t Handle_ = -1;
  std::uint64_t Size_ = 0;
};

}  // namespace quorvix
