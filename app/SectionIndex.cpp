#include "SectionIndex.h"

#include <algorithm>
#include <functional>
#include <new>

namespace quorvix {

namespace {

constexpr std::uint64_t kNumberMask = 0xFFFFFFFFu;

struct THash {
  std::size_t Start;  // the first slot probed, before the mask
  std::uint64_t Tag;  // in the high half, as in a slot
};

// The tag is spread from every bit of the hash, which on a 32-bit system is
// all of it.
inline THash HashOf(std::string_view Name) {
  const std::size_t hash = std::hash<std::string_view>{}(Name);
  return THash{hash, (static_cast<std::uint64_t>(hash) * 0x9E3779B97F4A7C15ull) & ~kNumberMask};
}

inline std::uint64_t TagOf(std::uint64_t Slot) {
  return Slot & ~kNumberMask;
}

// Entry Number into the first free slot from its hash's.
void Place(std::vector<std::uint64_t>& Slots, const THash& Hash, std::size_t Number) {
  const std::size_t mask = Slots.size() - 1;
  std::size_t i = Hash.Start & mask;
  while (Slots[i] != 0) i = (i + 1) & mask;
  Slots[i] = Hash.Tag | (static_cast<std::uint64_t>(Number) + 1);
}

// Measures come in blocks of this many, or one block for a section with more
// columns.
constexpr std::size_t kMeasureBlock = 4096;

}  // namespace

TIndexedSection* TSectionIndex::Find(std::string_view Name) const {
  if (Slots_.empty()) return nullptr;
  const THash hash = HashOf(Name);
  const std::size_t mask = Slots_.size() - 1;
  for (std::size_t i = hash.Start & mask;; i = (i + 1) & mask) {
    const std::uint64_t slot = Slots_[i];
    if (slot == 0) return nullptr;
    if (TagOf(slot) != hash.Tag) continue;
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
  Place(Slots_, HashOf(Name), Count_);
  ++Count_;
  return entry;
}

// Doubles the slots and places every entry again.
void TSectionIndex::Grow() {
  std::vector<std::uint64_t> slots(std::max<std::size_t>(16, Slots_.size() * 2), 0);
  for (std::size_t n = 0; n < Count_; ++n) Place(slots, HashOf(Entry(n).Name), n);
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
