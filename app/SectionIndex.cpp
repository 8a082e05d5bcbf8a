#include "SectionIndex.h"

#include <algorithm>
#include <functional>
#include <new>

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

// A slot into the first free one from its hash's.
void Place(std::vector<std::uint64_t>& Slots, std::uint64_t Slot) {
  const std::size_t mask = Slots.size() - 1;
  std::size_t i = FirstSlot(HashIn(Slot), mask);
  while (Slots[i] != 0) i = (i + 1) & mask;
  Slots[i] = Slot;
}

// Measures come in blocks of this many, or one block for a section with more
// columns.
constexpr std::size_t kMeasureBlock = 4096;

}  // namespace

TIndexedSection* TSectionIndex::Find(std::string_view Name) const {
  if (Slots_.empty()) return nullptr;
  const std::uint64_t hash = HashOf(Name);
  const std::size_t mask = Slots_.size() - 1;
  for (std::size_t i = FirstSlot(hash, mask);; i = (i + 1) & mask) {
    const std::uint64_t slot = Slots_[i];
    if (slot == 0) return nullptr;
    if (HashIn(slot) != hash) continue;
    TIndexedSection& entry = Entry(static_cast<std::size_t>((slot & kNumberMask) - 1));
    if (entry.Name == Name) return &entry;
  }
}

TIndexedSection& TSectionIndex::Add(std::string_view Name) {
  if (Count_ >= kNumberMask) throw std::bad_alloc();
  if (2 * (Count_ + 1) > Slots_.size()) Grow();
  if (Count_ % kBlock == 0) Blocks_.push_back(std::make_unique<TIndexedSection[]>(kBlock));
  TIndexedSection& entry = Entry(Count_);
  entry.Name.assign(Name);
  Place(Slots_, HashOf(Name) | (static_cast<std::uint64_t>(Count_) + 1));
  ++Count_;
  return entry;
}

// Doubles the slots and places every slot again, from the hash it holds.
void TSectionIndex::Grow() {
  std::vector<std::uint64_t> slots(std::max<std::size_t>(16, Slots_.size() * 2), 0);
  for (const std::uint64_t slot : Slots_) {
    if (slot != 0) Place(slots, slot);
  }
  Slots_.swap(slots);
}

std::uint64_t* TSectionIndex::AddMeasures(std::size_t Count) {
  if (Count > MeasuresLeft_) {
    const std::size_t size = std::max(Count, kMeasureBlock);
    MeasureBlocks_.push_back(std::make_unique_for_overwrite<std::uint64_t[]>(size));
    NextMeasure_ = MeasureBlocks_.back().get();
    MeasuresLeft_ = size;
  }
  std::uint64_t* const room = NextMeasure_;
  NextMeasure_ += Count;
  MeasuresLeft_ -= Count;
  return room;
}

}  // namespace quorvix
