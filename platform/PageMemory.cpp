#include "PageMemory.h"

#include <algorithm>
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
  std::size_t at = (Used_ + Align - 1) & ~(Align - 1);
  if (Blocks_.empty() || at > Blocks_.back().Size() || Size > Blocks_.back().Size() - at) {
    // Blocks start on a page, so at least as aligned as any item.
    const std::size_t last = Blocks_.empty() ? 0 : Blocks_.back().Size();
    std::size_t size = last == 0 ? kFirstBlock : std::min(last * 2, TPageBlock::kLargePage);
    if (Size > size) size = Size;
    Blocks_.emplace_back(size);
    at = 0;
  }
  Used_ = at + Size;
  return Blocks_.back().Data() + at;
}

}  // namespace quorvix
