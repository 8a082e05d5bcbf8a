#include <windows.h>

#include <cstdint>
#include <cstdlib>
#include <new>

#include "PageMemory.h"

namespace quorvix {

// Large pages on Windows take a privilege that a console program seldom
// holds; blocks are committed pages as they come.
TPageBlock::TPageBlock(std::size_t Size) {
  if (Size == 0) Size = 1;
  void* p = ::VirtualAlloc(nullptr, Size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
  if (!p) throw std::bad_alloc();
  Data_ = static_cast<char*>(p);
  Size_ = Size;
}

TMallocBuffer MallocBuffer(std::size_t Size) {
  void* const p = std::malloc(Size == 0 ? 1 : Size);
  if (!p) throw std::bad_alloc();
  return {static_cast<char*>(p), Size};
}

void TPageBlock::Release() noexcept {
  if (Data_) ::VirtualFree(Data_, 0, MEM_RELEASE);
  Data_ = nullptr;
  Size_ = 0;
}

}  // namespace quorvix
