#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "PageMemory.h"

namespace quorvix {
namespace {

struct TFree {
  void operator()(char* P) const noexcept { std::free(P); }
};

bool AllZero(const char* P, std::size_t Size) {
  for (std::size_t i = 0; i < Size; ++i) {
    if (P[i] != 0) return false;
  }
  return true;
}

// Blocks below, at and above a large page: zeroed, as large as asked, and
// writable to their last byte.
TEST(PageBlock, GivesZeroedBlocksAtLeastAsLargeAsAsked) {
  constexpr std::size_t kLarge = TPageBlock::kLargePage;
  for (const std::size_t size : {std::size_t{1}, std::size_t{4097}, kLarge, kLarge + 1}) {
    TPageBlock block(size);
    ASSERT_NE(block.Data(), nullptr) << size;
    ASSERT_GE(block.Size(), size);
    EXPECT_TRUE(AllZero(block.Data(), block.Size())) << size;
    block.Data()[0] = 1;
    block.Data()[block.Size() - 1] = 2;
  }
}

TEST(PageBlock, MovesItsMemoryAndGivesBackWhatItHeld) {
  TPageBlock a(100);
  char* const data = a.Data();
  data[99] = 7;
  TPageBlock b(std::move(a));
  // A moved-from block holds nothing, so gives nothing back.
  EXPECT_EQ(a.Data(), nullptr);  // NOLINT(bugprone-use-after-move,clang-analyzer-cplusplus.Move)
  EXPECT_EQ(a.Size(), 0u);       // NOLINT(bugprone-use-after-move,clang-analyzer-cplusplus.Move)
  EXPECT_EQ(b.Data(), data);
  TPageBlock c(TPageBlock::kLargePage);
  c = std::move(b);  // c's own block is given back
  EXPECT_EQ(c.Data(), data);
  EXPECT_EQ(c.Data()[99], 7);
}

// Buffers below and from half a large page on: at least as large as asked,
// and held by malloc, so that realloc grows them keeping their bytes and
// free gives them back.
TEST(MallocBuffer, GivesBuffersThatReallocGrowsAndFreeGivesBack) {
  constexpr std::size_t kLarge = TPageBlock::kLargePage;
  for (const std::size_t size :
       {std::size_t{2}, std::size_t{4096}, kLarge / 2 - 1, kLarge / 2, kLarge + 1}) {
    const TMallocBuffer buffer = MallocBuffer(size);
    std::unique_ptr<char, TFree> held(buffer.Data);
    ASSERT_NE(held, nullptr) << size;
    ASSERT_GE(buffer.Size, size);
    held.get()[0] = 'a';
    held.get()[buffer.Size - 1] = 'z';
    held.reset(static_cast<char*>(std::realloc(held.release(), buffer.Size * 2)));
    ASSERT_NE(held, nullptr) << size;
    EXPECT_EQ(held.get()[0], 'a') << size;
    EXPECT_EQ(held.get()[buffer.Size - 1], 'z') << size;
  }
}

// Items of many sizes and alignments, through the blocks' growth and one
// item larger than a large page: each aligned as asked, and no two share a
// byte (each is filled with its own number, checked once all are made).
TEST(PageArena, ItemsAreAlignedAndNeverOverlap) {
  TPageArena arena;
  struct TItem {
    unsigned char* At;
    std::size_t Size;
  };
  std::vector<TItem> items;
  const std::pair<std::size_t, std::size_t> kinds[] = {
      {1, 1}, {24, 8},    {3, 2},       {64, 64}, {30000, 8},
      {0, 8}, {65536, 8}, {100000, 16}, {7, 4},   {TPageBlock::kLargePage + 5, 32}};
  for (int round = 0; round < 40; ++round) {
    for (const auto& [size, align] : kinds) {
      if (size > TPageBlock::kLargePage && round >= 3) continue;  // a few of those suffice
      auto* at = static_cast<unsigned char*>(arena.Allocate(size, align));
      ASSERT_EQ(reinterpret_cast<std::uintptr_t>(at) % align, 0u) << size << " " << align;
      for (std::size_t i = 0; i < size; ++i) at[i] = static_cast<unsigned char>(items.size());
      items.push_back({at, size});
    }
  }
  for (std::size_t n = 0; n < items.size(); ++n) {
    for (std::size_t i = 0; i < items[n].Size; ++i) {
      ASSERT_EQ(items[n].At[i], static_cast<unsigned char>(n)) << n;
    }
  }
}

TEST(PageArena, RefusesAnAlignmentItCannotGive) {
  TPageArena arena;
  for (const std::size_t align : {std::size_t{0}, std::size_t{3}, std::size_t{128}}) {
    EXPECT_THROW(arena.Allocate(8, align), std::bad_alloc) << align;
  }
}

}  // namespace
}  // namespace quorvix
