// Memory for stores that grow to megabytes and keep what they hold until they
// go, taken from the system in blocks. Where the system has them, a block of
// a large page or more is backed by large pages: the first touch of fresh
// memory is paid per page, and one large page costs a fraction of as many
// small ones.
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

namespace quorvix {

// A block of zeroed memory from the system, given back when the block goes.
class TPageBlock {
 public:
  // The size of a large page, and so the granule of a block that may have
  // them.
  static constexpr std::size_t kLargePage = std::size_t{2} << 20;

  TPageBlock() = default;
  // At least Size bytes; raises std::bad_alloc.
  explicit TPageBlock(std::size_t Size);
  TPageBlock(TPageBlock&& Other) noexcept
      : Data_(std::exchange(Other.Data_, nullptr)), Size_(std::exchange(Other.Size_, 0)) {}
  TPageBlock& operator=(TPageBlock&& Other) noexcept;
  TPageBlock(const TPageBlock&) = delete;
  TPageBlock& operator=(const TPageBlock&) = delete;
  ~TPageBlock() noexcept { Release(); }

  char* Data() const noexcept { return Data_; }
  std::size_t Size() const noexcept { return Size_; }

 private:
  void Release() noexcept;

  char* Data_ = nullptr;
  std::size_t Size_ = 0;
};

// A buffer of at least Size bytes, held by malloc (grown by realloc, given
// back by free), and its size. Where the system has large pages, a buffer of
// half of one or more is rounded up to whole ones and backed by them where
// it can be: a reader fills most of its buffer, and one large page costs
// less to touch than half of one in small pages. Raises std::bad_alloc.
struct TMallocBuffer {
  char* Data;
  std::size_t Size;
};
TMallocBuffer MallocBuffer(std::size_t Size);

// Room for many small items that stay where they are put until the arena
// goes, carved in turn from blocks that double from 64 KiB up to a large
// page: a small input takes little, a large one large pages.
class TPageArena {
 public:
  // Size bytes aligned to Align (a power of two, at most 64); raises
  // std::bad_alloc.
  void* Allocate(std::size_t Size, std::size_t Align);

 private:
  // The item's room in the last block, or null where it does not fit.
  void* Fit(std::size_t Size, std::size_t Align);

  std::vector<TPageBlock> Blocks_;
  std::size_t Used_ = 0;  // of the last block
};

}  // namespace quorvix
