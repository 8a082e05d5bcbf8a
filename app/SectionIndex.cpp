#include "SectionIndex.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <new>
#include <utility>

namespace quorvix {

namespace {

constexpr std::uint64_t kNumberMask = 0xFFFFFFFFu;

// A name's 32-bit hash, in the high half as a slot holds it: its low bits
// pick the first slot probed, and all of it tells most other names apart
// without reading their entries. Spread from every bit of the hash, which on
// a 32-bit system is all of it.
inline std::uint64_t HashOf(std::string_view Name) {
  const std::size_t hash = std::hash<std::string_view>{}(Name);
  return (static_cast<std::uint64_t>(hash) * 0x9E3779B97F4A7C15ull) & ~kNumberMask;
}

inline std::uint64_t HashIn(std::uint64_t Slot) {
  return Slot & ~kNumberMask;
}

inline std::size_t FirstSlot(std::uint64_t Hash, std::size_t Mask) {
  return static_cast<std::size_t>(Hash >> 32) & Mask;
}

// A slot into the first free one of Count (a power of two) from its hash's.
void Place(std::uint64_t* Slots, std::size_t Count, std::uint64_t Slot) {
  const std::size_t mask = Count - 1;
  std::size_t i = FirstSlot(HashIn(Slot), mask);
  while (Slots[i] != 0) i = (i + 1) & mask;
  Slots[i] = Slot;
}

}  // namespace

TSectionIndex::~TSectionIndex() noexcept {
  for (std::size_t i = 0; i < Count_; ++i) Entry(i).~TIndexedSection();
}

TIndexedSection* TSectionIndex::Find(std::string_view Name) const {
  if (SlotCount_ == 0) return nullptr;
  const std::uint64_t hash = HashOf(Name);
  const std::size_t mask = SlotCount_ - 1;
  const std::uint64_t* const slots = Slots();
  for (std::size_t i = FirstSlot(hash, mask);; i = (i + 1) & mask) {
    const std::uint64_t slot = slots[i];
    if (slot == 0) return nullptr;
    if (HashIn(slot) != hash) continue;
    TIndexedSection& entry = Entry(static_cast<std::size_t>((slot & kNumberMask) - 1));
    if (entry.Name == Name) return &entry;
  }
}

TIndexedSection& TSectionIndex::Add(std::string_view Name) {
  if (Count_ >= kNumberMask) throw std::bad_alloc();
  if (2 * (Count_ + 1) > SlotCount_) Grow();
  if (Count_ % kBlock == 0) {
    Blocks_.push_back(static_cast<TIndexedSection*>(
        Arena_.Allocate(sizeof(TIndexedSection) * kBlock, alignof(TIndexedSection))));
  }
  auto* const entry = new (&Blocks_.back()[Count_ % kBlock]) TIndexedSection{std::string(Name), {}};
  ++Count_;
  Place(Slots(), SlotCount_, HashOf(Name) | static_cast<std::uint64_t>(Count_));
  return *entry;
}

// Doubles the slots, or more where the block has room for more, and places
// every slot again, from the hash it holds.
void TSectionIndex::Grow() {
  const std::size_t want = std::max<std::size_t>(16, SlotCount_ * 2);
  if (want > SIZE_MAX / sizeof(std::uint64_t)) throw std::bad_alloc();
  TPageBlock block(want * sizeof(std::uint64_t));
  std::size_t count = want;
  while (count * 2 <= block.Size() / sizeof(std::uint64_t)) count *= 2;
  auto* const slots = reinterpret_cast<std::uint64_t*>(block.Data());
  const std::uint64_t* const old = Slots();
  for (std::size_t i = 0; i < SlotCount_; ++i) {
    if (old[i] != 0) Place(slots, count, old[i]);
  }
  Slots_ = std::move(block);
  SlotCount_ = count;
}

std::uint64_t* TSectionIndex::AddMeasures(std::size_t Count) {
  if (Count > SIZE_MAX / sizeof(std::uint64_t)) throw std::bad_alloc();
  return static_cast<std::uint64_t*>(
      Arena_.Allocate(Count * sizeof(std::uint64_t), alignof(std::uint64_t)));
}

}  // namespace quorvix
