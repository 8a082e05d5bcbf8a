#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <new>

#include "PageMemory.h"

// Under AddressSanitizer blocks come from calloc, exactly as large as asked,
// so that a write past a block's end meets its guard bytes.
#if defined(__SANITIZE_ADDRESS__)
#define QUORVIX_PAGES_FROM_MALLOC 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QUORVIX_PAGES_FROM_MALLOC 1
#endif
#endif
#ifndef QUORVIX_PAGES_FROM_MALLOC
#define QUORVIX_PAGES_FROM_MALLOC 0
#endif

namespace quorvix {

namespace {

std::size_t RoundUp(std::size_t Size, std::size_t Granule) {
  if (Size > SIZE_MAX - (Granule - 1)) throw std::bad_alloc();
  return (Size + Granule - 1) / Granule * Granule;
}

void AdviseLargePages(char* Data, std::size_t Size) {
#ifdef MADV_HUGEPAGE
  ::madvise(Data, Size, MADV_HUGEPAGE);
#else
  static_cast<void>(Data);
  static_cast<void>(Size);
#endif
}

char* Map(std::size_t Size) {
  void* p = ::mmap(nullptr, Size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
  return static_cast<char*>(p);
}

}  // namespace

// A block of a large page or more starts on a large page's boundary, which
// takes mapping a large page more and trimming the ends; the system is asked
// for large pages there and may refuse.
TPageBlock::TPageBlock(std::size_t Size) {
  if (QUORVIX_PAGES_FROM_MALLOC) {
    Data_ = static_cast<char*>(std::calloc(Size == 0 ? 1 : Size, 1));
    if (!Data_) throw std::bad_alloc();
    Size_ = Size;
    return;
  }
  if (Size < kLargePage) {
    Size_ = RoundUp(Size == 0 ? 1 : Size, 4096);
    Data_ = Map(Size_);
    return;
  }
  Size_ = RoundUp(Size, kLargePage);
  if (Size_ > SIZE_MAX - kLargePage) throw std::bad_alloc();
  char* const mapped = Map(Size_ + kLargePage);
  const auto address = reinterpret_cast<std::uintptr_t>(mapped);
  const std::size_t head = (kLargePage - address % kLargePage) % kLargePage;
  Data_ = mapped + head;
  if (head > 0) ::munmap(mapped, head);
  ::munmap(Data_ + Size_, kLargePage - head);
  AdviseLargePages(Data_, Size_);
}

TMallocBuffer MallocBuffer(std::size_t Size) {
  constexpr std::size_t kLarge = TPageBlock::kLargePage;
  if (Size < kLarge / 2) {
    void* const p = std::malloc(Size == 0 ? 1 : Size);
    if (!p) throw std::bad_alloc();
    return {static_cast<char*>(p), Size};
  }
  const std::size_t size = RoundUp(Size, kLarge);
  void* p = nullptr;
  if (::posix_memalign(&p, kLarge, size) != 0) throw std::bad_alloc();
  AdviseLargePages(static_cast<char*>(p), size);
  return {static_cast<char*>(p), size};
}

void TPageBlock::Release() noexcept {
  if (Data_ && QUORVIX_PAGES_FROM_MALLOC) {
    std::free(Data_);
  } else if (Data_) {
    ::munmap(Data_, Size_);
  }
  Data_ = nullptr;
  Size_ = 0;
}

}  // namespace quorvix
