#include "PageMemory.h"

#include <algorithm>
#include <cstdint>
#include <new>
#include <utility>

namespace quorvix {

TPageBlock& TPageBlock::operator=(TPageBlock&& Other) noexcept {
  if (this != &Other) {
    Release();
    Data_ = std::exchange(Other.Data_, nullptr);
    Size_ = std::exchange(Other.Size_, 0);
  }
  return *this;
}

namespace {

constexpr std::size_t kFirstBlock = std::size_t{64} << 10;
constexpr std::size_t kMaxAlign = 64;

}  // namespace

void* TPageArena::Allocate(std::size_t Size, std::size_t Align) {
  if (Align == 0 || Align > kMaxAlign || (Align & (Align - 1)) != 0) throw std::bad_alloc();
  if (void* const room = Fit(Size, Align)) return room;
  const std::size_t last = Blocks_.empty() ? 0 : Blocks_.back().Size();
  std::size_t size = last == 0 ? kFirstBlock : std::min(last * 2, TPageBlock::kLargePage);
  if (Size > SIZE_MAX - Align) throw std::bad_alloc();
  // Room to align the item, wherever the block starts.
  size = std::max(size, Size + Align);
  Blocks_.emplace_back(size);
  Used_ = 0;
  return Fit(Size, Align);
}

// Aligned by address, not by the offset in the block: a block is as aligned
// as the system gives it, which need not be Align.
void* TPageArena::Fit(std::size_t Size, std::size_t Align) {
  if (Blocks_.empty()) return nullptr;
  const TPageBlock& block = Blocks_.back();
  const auto next = reinterpret_cast<std::uintptr_t>(block.Data()) + Used_;
  const std::size_t at = Used_ + static_cast<std::size_t>((Align - next % Align) % Align);
  if (at > block.Size() || Size > block.Size() - at) return nullptr;
  Used_ = at + Size;
  return block.Data() + at;
}

}  // namespace quorvix
