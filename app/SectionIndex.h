// The index that the pass over a section file builds: an entry for the first
// section line of every name, found by name, and the measures of each
// section's columns. Nothing in it moves once made, so that a reader on
// another thread may read the entries handed over to it while the pass adds
// more.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "LineReader.h"
#include "PageMemory.h"

namespace quorvix {

// The lines from the first section line of a name on: its header row and the
// data rows up to the next empty line, as the pass over the text found them.
struct TExtent {
  std::uint64_t HeaderOffset = 0;
  std::uint64_t HeaderLine = 0;  // line number from 0
  std::uint64_t DataOffset = 0;  // where the first data row starts
  std::uint64_t DataEnd = 0;     // where the line after the last data row starts
  std::uint64_t Rows = 0;
  TByteSums Sums;  // of the header row and the data rows, line ends included
  bool HasHeader = false;
  // Its measures (TCsvData::TMeasures), one per column, in the index's
  // blocks (TSectionIndex::AddMeasures).
  std::uint64_t* Measures = nullptr;
  std::size_t Columns = 0;
  std::int64_t BadRow = -1;
  // Where chunks after the first start: the data row, its line's offset
  // and the section's sums before it. Most sections have none, and none
  // takes room for them then.
  struct TMark {
    std::uint64_t Row;
    std::uint64_t Offset;
    TByteSums Sums;
  };
  std::size_t MarkCount() const { return Marks_ ? Marks_->size() : 0; }
  const TMark& Mark(std::size_t I) const { return (*Marks_)[I]; }
  void AddMark(const TMark& Mark) {
    if (!Marks_) Marks_ = std::make_unique<std::vector<TMark>>();
    Marks_->push_back(Mark);
  }
  // The data row index of the line numbered Line.
  std::int64_t RowOf(std::uint64_t Line) const {
    return static_cast<std::int64_t>(Line - HeaderLine - 1);
  }

 private:
  std::unique_ptr<std::vector<TMark>> Marks_;
};

struct TIndexedSection {
  std::string Name;
  TExtent Extent;
};

class TSectionIndex {
 public:
  TSectionIndex() = default;
  ~TSectionIndex() noexcept;
  TSectionIndex(const TSectionIndex&) = delete;
  TSectionIndex& operator=(const TSectionIndex&) = delete;

  // The entry of Name, or null when it has none yet.
  TIndexedSection* Find(std::string_view Name) const;
  // A new entry for Name, which has none yet.
  TIndexedSection& Add(std::string_view Name);
  // Room for Count measures of one section, side by side.
  std::uint64_t* AddMeasures(std::size_t Count);
  // Calls Visit with every entry, in the order they were added.
  template <typename TVisit>
  void ForEach(TVisit Visit) {
    for (std::size_t i = 0; i < Count_; ++i) Visit(Entry(i));
  }

 private:
  // Entries in blocks of room for kBlock, each made when added; entry I is
  // at block I / kBlock.
  static constexpr std::size_t kBlock = 256;
  TIndexedSection& Entry(std::size_t I) const { return Blocks_[I / kBlock][I % kBlock]; }
  std::uint64_t* Slots() const { return reinterpret_cast<std::uint64_t*>(Slots_.Data()); }
  void Grow();

  // The entries' blocks and the measures, which grow together with the
  // input (a few hundred bytes per name).
  TPageArena Arena_;
  std::vector<TIndexedSection*> Blocks_;
  std::size_t Count_ = 0;
  // Open addressing, probed in turn: per slot the name's 32-bit hash in the
  // high half, which picks the first slot probed and passes most other names
  // by without reading their entries, and the entry's number plus one in the
  // low half; 0 for a free slot. At most half of the slots are used, and
  // growing places the slots again from the hashes they hold. A fresh
  // block is all free slots.
  TPageBlock Slots_;
  std::size_t SlotCount_ = 0;  // a power of two
};

}  // namespace quorvix
