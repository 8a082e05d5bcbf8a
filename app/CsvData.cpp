#include "CsvData.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <stdexcept>
#include <type_traits>
#include <utility>

#include "Base64.h"
#include "Base64Kernels.h"
#include "CommaTextKernels.h"
#include "Console.h"
#include "Files.h"
#include "SysUtils.h"
#include "Thread.h"
#include "brvLogs.h"
#include "brvUtils.h"

namespace quorvix {

namespace {

constexpr std::string_view kSectionPrefix = "#Section - ";
// A section line is never a plain line (TakeRows).
static_assert(kSectionPrefix.find(' ') != std::string_view::npos);

// A section line has the prefix at its first byte and at least one byte after it.
inline bool IsSectionLine(std::string_view Line) {
  return Line.size() > kSectionPrefix.size() &&
         Line.compare(0, kSectionPrefix.size(), kSectionPrefix) == 0;
}

inline std::string_view SectionNameOf(std::string_view Line) {
  return Line.substr(kSectionPrefix.size());
}

// Where the lines stand among the sections of the report, line by line: a
// section line met while seeking starts a section of the report, whatever
// line follows it (its header row); its rows run up to the next empty line.
class TReportOrder {
 public:
  bool Seeking() const { return State_ == TState::Seeking; }
  // Whether the next line is a header row: any line. Otherwise only a
  // section line or an empty line can change the state.
  bool AwaitsHeader() const { return State_ == TState::Header; }
  // Steps over a line; true at the header row of a section of the report.
  bool Step(bool SectionLine, bool Empty) {
    switch (State_) {
      case TState::Seeking:
        if (SectionLine) State_ = TState::Header;
        return false;
      case TState::Header:
        State_ = TState::Rows;
        return true;
      case TState::Rows:
        if (Empty) State_ = TState::Seeking;
        return false;
    }
    return false;
  }

 private:
  enum class TState { Seeking, Header, Rows };
  TState State_ = TState::Seeking;
};

// Whether the decoding of Encoded, of Symbols symbols, is digits only; a
// short value decoded by TCells (WithMimeCells).
template <typename TCells>
bool CellIsDigits(std::string_view Encoded, std::uint64_t Symbols, std::string& Scratch) {
  if (const int within = TCells::ShortWithin(Encoded, static_cast<std::size_t>(Symbols), '0', '9');
      within >= 0) {
    return within == 1;
  }
  char small[64 + kMimeDecodeSlack];
  if (MimeLengthBound(Encoded) + kMimeDecodeSlack <= sizeof small) {
    const char* const end = TCells::template Decode<TMimeShow::Bytes>(Encoded, small);
    return IsDigits(std::string_view(small, static_cast<std::size_t>(end - small)));
  }
  // A long value piece by piece, stopping at the first piece with another byte.
  bool digits = true;
  bool empty = true;
  MimeDecodePieces(Encoded, TMimeShow::Bytes, Scratch, [&](std::string_view Piece) {
    if (Piece.empty()) return true;
    empty = false;
    digits = IsDigits(Piece);
    return digits;
  });
  return digits && !empty;
}

// Measures one cell of Symbols symbols into its column's measures M (see
// TCsvData::TMeasures): the column grows to the cell's length as decoded, and
// is marked kNotDigits at its first cell with another byte than a digit.
// GrownMeasure is the growing: the length with the column's mark, so that
// one maximum keeps both.
inline std::uint64_t GrownMeasure(std::uint64_t Was, std::uint64_t Symbols) {
  const std::uint64_t length = MimeLengthOfSymbols(static_cast<std::size_t>(Symbols));
  const std::uint64_t grown = length | (Was & TCsvData::kNotDigits);
  return grown > Was ? grown : Was;
}
template <typename TCells>
inline void MeasureCell(std::uint64_t& M, std::string_view Text, std::uint64_t Symbols,
                        std::string& Scratch) {
  std::uint64_t m = GrownMeasure(M, Symbols);
  if (!(m & TCsvData::kNotDigits) && !CellIsDigits<TCells>(Text, Symbols, Scratch)) {
    m |= TCsvData::kNotDigits;
  }
  M = m;
}

// MeasureCell for a loop that calls nothing: false, with M as it was, for a
// cell whose digits a short block would not tell (CellIsDigits' other paths).
// Reach: where that block may be read.
template <typename TCells, TReach Reach>
inline bool MeasureShortCell(std::uint64_t& M, std::string_view Text, std::uint64_t Symbols) {
  std::uint64_t m = GrownMeasure(M, Symbols);
  if (!(m & TCsvData::kNotDigits)) {
    const int within =
        TCells::template ShortWithin<Reach>(Text, static_cast<std::size_t>(Symbols), '0', '9');
    if (within < 0) return false;
    if (within == 0) m |= TCsvData::kNotDigits;
  }
  M = m;
  return true;
}

// Measures a data row, split into Cells, into the measures of its section's
// Count columns. A row with another cell count is malformed: false, and
// nothing measured.
template <typename TCells>
bool MeasureCells(std::uint64_t* Columns, std::size_t Count, std::string_view Line,
                  const TFieldSpans& Cells, std::string& Scratch) {
  if (Cells.size() != Count) return false;
  for (const TFieldSpan& cell : Cells) {
    MeasureCell<TCells>(*Columns++, Line.substr(cell.Begin, cell.End - cell.Begin), cell.Symbols(),
                        Scratch);
  }
  return true;
}

// Measures data row Line into its section's Count columns. A plain line is
// measured cell by cell as its fields are found (ForEachPlainField), any
// other split into Spans first (MeasureCells). A malformed row: false, with
// no more than its first Count cells measured; a section with a malformed
// row is never written, so what they added does not matter.
template <typename TCells>
bool MeasureRow(std::uint64_t* Columns, std::size_t Count, std::string_view Line,
                TFieldSpans& Spans, std::string& Scratch) {
  using TKernel = detail::TPlainFieldKernel<TCells>;
  if constexpr (!std::is_void_v<TKernel>) {
    // The sink walks the columns' measures as the cells come.
    struct TSink {
      std::uint64_t* Next;
      std::uint64_t* End;
      const char* Line;
      std::string& Scratch;
      bool Over = false;  // more cells than columns
      void Room(std::size_t) {}
      void Field(std::size_t Begin, std::size_t Stop, std::size_t Symbols) {
        if (Next == End) {
          Over = true;
          return;
        }
        MeasureCell<TCells>(*Next++, std::string_view(Line + Begin, Stop - Begin), Symbols,
                            Scratch);
      }
    } sink{Columns, Columns + Count, Line.data(), Scratch};
    // Measuring a cell twice changes nothing, so a line found not plain
    // after some cells is measured whole below.
    if (detail::ForEachPlainField<TKernel>(Line, sink)) return !sink.Over && sink.Next == sink.End;
  }
  SplitCommaText(Line, Spans);
  return MeasureCells<TCells>(Columns, Count, Line, Spans, Scratch);
}

}  // namespace

// What the leader's pass hands over to the follower, under Monitor_.
class TSectionFeed {
 public:
  // With HoldForWord, the leader's pass waits at its first hand-over for an
  // offer (ProposeSplit) or DeclineSplit (TRowLayout::HoldForSplit).
  explicit TSectionFeed(bool HoldForWord) : HoldForWord_(HoldForWord) {}
  // Ends the leader's pass with Failure, when it cannot hand over its end.
  void Fail(std::exception_ptr Failure) {
    Monitor_.Change([&] {
      if (Ended_) return;
      Ended_ = true;
      Failure_ = std::move(Failure);
      if (!Started_) Start_.Ended = Started_ = true;
    });
  }
  // Waits for the end of the leader's pass and raises its failure; the
  // count of the sections it handed over.
  std::uint64_t AwaitEnd() {
    std::exception_ptr failure;
    std::uint64_t total = 0;
    Monitor_.Await([this] { return Ended_; },
                   [&] {
                     failure = Failure_;
                     total = Total_;
                   });
    if (failure) std::rethrow_exception(failure);
    return total;
  }
  // How far the leader's pass had come at a hand-over.
  struct TProgress {
    std::uint64_t Sections = 0;  // handed over in all
    std::uint64_t Offset = 0;    // the input read then
    bool Ended = false;
  };
  // Waits for the first hand-over of sections, or the end of the pass when
  // none came before, and tells how far the pass had come then: the same
  // whenever it is asked.
  TProgress AwaitStart() {
    TProgress progress;
    Monitor_.Await([this] { return Started_; }, [&] { progress = Start_; });
    return progress;
  }
  // Another reader's offer to index the text from Offset on, a line start,
  // for the leader's pass to take over when it comes there
  // (TCsvData::IndexTail); false once that pass has ended. Then PutTail must
  // follow, whatever becomes of the offer.
  bool ProposeSplit(std::uint64_t Offset) {
    bool proposed = false;
    Monitor_.Change([&] {
      if (Ended_ || Split_ != TSplit::None) return;
      Split_ = TSplit::Proposed;
      SplitAt_.store(Offset, std::memory_order_relaxed);
      proposed = true;
    });
    return proposed;
  }
  // No offer will come.
  void DeclineSplit() {
    Monitor_.Change([&] {
      if (Split_ == TSplit::None) Split_ = TSplit::Declined;
    });
  }
  // That reader, its pass from there ended, with its failure if any.
  void PutTail(TCsvData& Tail, std::exception_ptr Failure) {
    Monitor_.Change([&] {
      Tail_ = &Tail;
      TailFailure_ = std::move(Failure);
    });
  }
  // Waits for the leader's answer to the offer: where it took it over, the
  // sections it had found before, which its count adds those of the offer
  // to; none where it refused or its pass ended first.
  std::optional<std::uint64_t> AwaitHeadCount() {
    std::optional<std::uint64_t> count;
    Monitor_.Await(
        [this] { return Split_ == TSplit::Taken || Split_ == TSplit::Refused || Ended_; },
        [&] {
          if (Split_ == TSplit::Taken) count = HeadCount_;
        });
    return count;
  }

 private:
  friend class TCsvData;
  // For the leader, at every empty line, without the lock: where an offer
  // stands that is not yet taken or refused, else the largest offset.
  std::uint64_t SplitAt() const { return SplitAt_.load(std::memory_order_relaxed); }
  // The leader's answer to the offer, Take, with the sections it has found.
  bool DecideSplit(bool Take, std::uint64_t Sections) {
    Monitor_.Change([&] {
      Split_ = Take ? TSplit::Taken : TSplit::Refused;
      HeadCount_ = Sections;
      SplitAt_.store(UINT64_MAX, std::memory_order_relaxed);
    });
    return Take;
  }
  TCsvData& AwaitTail() {
    TCsvData* tail = nullptr;
    std::exception_ptr failure;
    Monitor_.Await([this] { return Tail_ != nullptr; },
                   [&] {
                     tail = Tail_;
                     failure = TailFailure_;
                   });
    if (failure) std::rethrow_exception(failure);
    return *tail;
  }

  TMonitor Monitor_;
  enum class TSplit { None, Proposed, Declined, Taken, Refused };
  const bool HoldForWord_;
  TSplit Split_ = TSplit::None;
  std::atomic<std::uint64_t> SplitAt_{UINT64_MAX};
  std::uint64_t HeadCount_ = 0;
  TCsvData* Tail_ = nullptr;
  std::exception_ptr TailFailure_;
  // Handed over, not yet taken: the leader's entries, which it changes no
  // more.
  std::vector<TIndexedSection*> Entries_;
  std::uint64_t LongestLine_ = 0;
  std::uint64_t Total_ = 0;  // sections handed over in all
  bool Ended_ = false;
  // The leader's, once its pass has ended.
  TFieldSpans Spans_;
  std::vector<std::size_t> HeaderEnds_;
  TProgress Start_;  // at the first hand-over of sections, or the end
  bool Started_ = false;
  std::exception_ptr Failure_;
};

TCsvData::TCsvData(TByteSource& Source, std::int64_t CountLimit, std::size_t BufferSize)
    : Source_(Source), Lines_(Source, BufferSize), CountLimit_(CountLimit) {}

TCsvData::~TCsvData() = default;

std::int32_t TCsvData::SectionCount() {
  if (Follows_) return static_cast<std::int32_t>(Feed_->AwaitEnd());
  ReadSections();
  return static_cast<std::int32_t>(Sections_.size());
}

bool TCsvData::HasSection(std::int32_t Index) {
  if (Index < 0) return false;
  if (!Follows_) return Index < SectionCount();
  TakeSections(Index);
  return static_cast<std::size_t>(Index) < Sections_.size();
}

const std::string& TCsvData::SectionName(std::int32_t Index) {
  if (!HasSection(Index)) {
    throw ERangeError("Section index out of range (" + std::to_string(Index) + ")");
  }
  LastNamed_ = Index;
  return Sections_[static_cast<std::size_t>(Index)]->Name;
}

void TCsvData::Changed() const {
  RaiseInputChanged(Source_.Name());
}

void TCsvData::CheckCount(std::uint64_t Count, const char* What, bool InSection) const {
  if (Count <= static_cast<std::uint64_t>(CountLimit_)) return;
  std::string where = "input '" + Source_.Name() + "'";
  if (InSection) where += ", section \"" + CurrentSection_ + "\"";
  throw Exception(where + ": " + std::to_string(Count) + " " + What + ", more than " +
                  std::to_string(CountLimit_) + " can be counted");
}

// A run in its data rows, and the pass's sums before its header row.
struct TCsvData::TOpenRun {
  TExtent* Extent;
  TByteSums SumsBefore;
};

// One pass over the text. Besides the index of sections in file order it
// notes, for the first section line of every name, where its header row and
// its data rows lie, how many rows there are, the sums of those lines and
// the section's measures, so that a selection reads only its own section and
// a conversion reads it once more, to write it. Every such run of lines ends
// at the same empty line as the runs still open beside it, so all open runs
// are closed together; their sums are differences of the reader's sums from
// the text's start.
struct TCsvData::TIndexPass {
  TReportOrder Order;
  TIndexedSection* Entry = nullptr;  // the section whose header row comes next
  std::vector<TExtent*> Awaiting;    // section lines whose header row comes next
  std::vector<TOpenRun> Open;        // runs in their data rows
  std::uint64_t Number = 0;
  detail::TWalkPacing Pacing;  // of TakeRows
};

void TCsvData::ReadSections() {
  if (SectionsRead_ || Follows_) return;
  TIndexPass pass;
  if (IndexFrom(0, pass)) TakeTail(Feed_->AwaitTail(), pass.Number);
  SectionsRead_ = true;
  CheckCount(Sections_.size(), "sections", false);
  if (Feed_) HandOver(true);
}

bool TCsvData::IndexFrom(std::uint64_t Offset, TIndexPass& Pass) {
  Lines_.Start(Offset, Source_.Size(), true);
  Lines_.LimitLineLength(UINT64_MAX);
  bool takenOver = false;
  // The cell decoder is chosen once for the rows measured here.
  WithMimeCells([&](auto Cells) {
    std::string_view line;
    while (Lines_.Next(line)) {
      LongestLine_ = std::max<std::uint64_t>(LongestLine_, line.size());
      if (line.empty()) {
        CloseRuns(Pass, Lines_.LineOffset());
        // Small sections go over a few hundred KiB at a time: the writer
        // need not wake for each.
        if (Feed_ && Lines_.Offset() - HandedAt_ >= HandOverBytes_) HandOver(false);
      }
      MeasureLine<decltype(Cells)>(Pass, line);
      IndexSectionLine(Pass, line);
      ++Pass.Number;
      if (line.empty() && Feed_ && Lines_.Offset() >= Feed_->SplitAt() && TakeOverHere(Pass)) {
        takenOver = true;
        break;
      }
      TakeRows<decltype(Cells)>(Pass);
    }
  });
  CloseRuns(Pass, Lines_.Offset());
  return takenOver;
}

// The other thread's pass starts where this one stands only if this one has
// no section open there, as the other's starts: after an empty line that
// follows no section line, whose header row it would be. (After an empty
// line no section line awaits its header row.) Where the bytes it read
// differ from the other's, this pass goes on to the end itself.
bool TCsvData::TakeOverHere(const TIndexPass& Pass) {
  const bool here =
      Lines_.Offset() == Feed_->SplitAt() && Pass.Order.Seeking() && Pass.Open.empty();
  return Feed_->DecideSplit(here, Sections_.size());
}

// The tail's index entries stay in its own index: the leader's sections are
// selected by their number, never by name, once its pass has ended.
void TCsvData::TakeTail(TCsvData& Tail, std::uint64_t Lines) {
  Tail.Index_.ForEach([Lines](TIndexedSection& Entry) { Entry.Extent.HeaderLine += Lines; });
  Sections_.reserve(Sections_.size() + Tail.Sections_.size());
  for (TIndexedSection* section : Tail.Sections_) {
    // The name's first section line may lie before the tail.
    TIndexedSection* const first = Index_.Find(section->Name);
    Sections_.push_back(first ? first : section);
  }
  LongestLine_ = std::max(LongestLine_, Tail.LongestLine_);
}

std::optional<std::uint64_t> TCsvData::IndexTail(TSectionFeed& Feed, std::uint64_t From,
                                                 std::uint64_t ChunkBytes) {
  const std::uint64_t size = Source_.Size();
  if (From >= size) return std::nullopt;
  const std::uint64_t middle = From + (size - From) / 2;
  const std::uint64_t at = FindTakeOver(middle, middle + (size - middle) / 2);
  if (at == 0 || !Feed.ProposeSplit(at)) return std::nullopt;
  // The leader may wait for the tail from now on: it gets it, or its failure.
  std::exception_ptr failure;
  try {
    ChunkBytes_ = ChunkBytes;
    TIndexPass pass;
    IndexFrom(at, pass);
  } catch (...) {
    failure = std::current_exception();
  }
  // The leader takes the entries over once they are put.
  const std::uint64_t count = Sections_.size();
  Feed.PutTail(*this, failure);
  return count;
}

std::uint64_t TCsvData::FindTakeOver(std::uint64_t At, std::uint64_t Before) {
  Lines_.Start(At, Source_.Size(), true);
  Lines_.LimitLineLength(UINT64_MAX);
  Lines_.LeaveUnsummed();
  std::string_view line;
  // The first line may have begun before At.
  if (!Lines_.Next(line)) return 0;
  bool afterOther = false;  // the line before is whole and no section line
  while (Lines_.Next(line) && Lines_.LineOffset() < Before) {
    if (line.empty() && afterOther) return Lines_.Offset();
    afterOther = !IsSectionLine(line);
  }
  return 0;
}

// Every section indexed has its run closed, with its measures, once the pass
// closes the runs open: none of them is changed after that.
void TCsvData::HandOver(bool Ended) {
  HandedAt_ = Lines_.Offset();
  if (Handed_ == Sections_.size() && !Ended) return;
  TSectionFeed& feed = *Feed_;
  bool started = false;
  feed.Monitor_.Change([&] {
    feed.Entries_.insert(feed.Entries_.end(),
                         Sections_.begin() + static_cast<std::ptrdiff_t>(Handed_), Sections_.end());
    Handed_ = Sections_.size();
    feed.LongestLine_ = LongestLine_;
    feed.Total_ = Handed_;
    feed.Ended_ = Ended;
    // An offer the pass did not come to is refused.
    if (Ended && feed.Split_ == TSectionFeed::TSplit::Proposed)
      feed.Split_ = TSectionFeed::TSplit::Refused;
    // The leader is done with its spans and its header's field ends, which
    // for a header of millions of cells take hundreds of MB: the writer,
    // which splits that header too, takes them over rather than as much
    // fresh memory.
    if (Ended) {
      feed.Spans_ = std::exchange(Spans_, TFieldSpans());
      feed.HeaderEnds_ = std::exchange(HeaderEnds_, std::vector<std::size_t>());
    }
    if (!feed.Started_ && (Handed_ > 0 || Ended)) {
      feed.Start_ = {Handed_, HandedAt_, Ended};
      feed.Started_ = started = true;
    }
  });
  if (started && !Ended && feed.HoldForWord_) {
    feed.Monitor_.Await([&feed] { return feed.Split_ != TSectionFeed::TSplit::None; }, [] {});
  }
}

// The same order of sections as the index's, from the section lines and the
// empty lines alone, which a quick scan finds.
std::uint64_t TCsvData::CountSections() {
  Lines_.Start(0, Source_.Size(), true);
  Lines_.LimitLineLength(UINT64_MAX);
  Lines_.LeaveUnsummed();
  TReportOrder order;
  std::uint64_t count = 0;
  std::string_view line;
  // While seeking only a section line changes the state, so empty lines pass
  // by there unseen, as the lines of a section's rows do.
  while (order.AwaitsHeader() ? Lines_.Next(line)
                              : Lines_.NextMarked(line, kSectionPrefix[0], !order.Seeking())) {
    if (order.Step(IsSectionLine(line), line.empty())) ++count;
  }
  CheckCount(count, "sections", false);
  return count;
}

void TCsvData::TakeSections(std::int32_t Index) {
  TSectionFeed& feed = *Feed_;
  while (Sections_.size() <= static_cast<std::size_t>(Index)) {
    bool ended = false;
    // The writer selects by the index, never by name, so the entries alone
    // serve it.
    feed.Monitor_.Await([&] { return !feed.Entries_.empty() || feed.Ended_; },
                        [&] {
                          Sections_.insert(Sections_.end(), feed.Entries_.begin(),
                                           feed.Entries_.end());
                          feed.Entries_.clear();
                          LongestLine_ = feed.LongestLine_;
                          ended = feed.Ended_;
                          if (feed.Spans_.capacity() > Spans_.capacity()) {
                            Spans_ = std::exchange(feed.Spans_, TFieldSpans());
                          }
                          if (feed.HeaderEnds_.capacity() > HeaderEnds_.capacity()) {
                            HeaderEnds_ = std::exchange(feed.HeaderEnds_, {});
                          }
                        });
    // Everything handed over is taken once the pass has ended.
    if (ended) {
      feed.AwaitEnd();
      return;
    }
  }
}

void TCsvData::CloseRuns(TIndexPass& Pass, std::uint64_t End) {
  if (Pass.Open.empty()) return;
  const TByteSums sums = Lines_.SumsTo(End);
  for (const TOpenRun& run : Pass.Open) {
    TExtent& e = *run.Extent;
    e.Rows = Pass.Number - e.HeaderLine - 1;
    e.DataEnd = End;
    e.Sums = sums - run.SumsBefore;
  }
  Pass.Open.clear();
}

// The line as a row of the runs open and as the header row of the section
// lines just met.
template <typename TCells>
void TCsvData::MeasureLine(TIndexPass& Pass, std::string_view Line) {
  if (Pass.Open.empty() && Pass.Awaiting.empty()) return;
  if (ChunkBytes_ != 0 && Pass.Open.size() == 1) MarkChunk(Pass.Open.front(), Pass);
  if (!Pass.Open.empty()) AddRow<TCells>(Pass, Line);
  if (!Pass.Awaiting.empty()) {
    const bool plain = SplitHeaderRow(Line);
    const TByteSums before = Lines_.SumsTo(Lines_.LineOffset());
    for (TExtent* e : Pass.Awaiting) {
      MeasureHeader(*e, Line, plain);
      e->HasHeader = true;
      e->HeaderOffset = Lines_.LineOffset();
      e->HeaderLine = Pass.Number;
      e->DataOffset = Lines_.Offset();
      Pass.Open.push_back({e, before});
    }
    Pass.Awaiting.clear();
  }
}

// The data rows that follow in the buffer, while they are plain lines of the
// one run open and nothing else is to be done for them: no section line
// awaits its header row, the report's order none either, and the run has no
// malformed row. Each is measured as MeasureLine measures it, without the
// line-by-line steps of the pass, up to the first line that may need them
// (TPlainLines: a line that is empty or needs the full rules, as a section
// line does), or a malformed row, which the pass then reads itself, or a
// row that may start a chunk (MarkChunk).
template <typename TCells>
void TCsvData::TakeRows(TIndexPass& Pass) {
  using TKernel = detail::TPlainFieldKernel<TCells>;
  if constexpr (!std::is_void_v<TKernel>) {
    if (Pass.Open.size() != 1 || !Pass.Awaiting.empty() || Pass.Order.AwaitsHeader()) return;
    const TOpenRun& run = Pass.Open.front();
    TExtent& e = *run.Extent;
    if (e.BadRow >= 0 || !Pass.Pacing.Due(Pass.Number)) return;
    std::string_view ahead = Lines_.Ahead();
    if (ChunkBytes_ != 0) {
      const std::size_t marks = e.MarkCount();
      const std::uint64_t due =
          (marks == 0 ? e.DataOffset : e.Mark(marks - 1).Offset) + ChunkBytes_;
      const std::uint64_t at = Lines_.Offset();
      ahead = ahead.substr(0, due > at ? static_cast<std::size_t>(due - at) : 0);
    }
    struct TSink {
      std::uint64_t* First;
      std::uint64_t* Next;
      std::uint64_t* End;
      bool Over = false;  // more cells than columns
      std::uint64_t Longest = 0;
      std::uint64_t Rows = 0;
      static bool More() { return true; }
      bool Field(std::string_view Cell, std::size_t Symbols) {
        if (Next == End) {
          Over = true;
          return true;
        }
        return MeasureShortCell<TCells, TReach::Padded>(*Next++, Cell, Symbols);
      }
      bool Line(std::size_t Length) {
        const bool whole = !Over && Next == End;
        Next = First;
        Over = false;
        if (!whole) return false;
        Longest = std::max<std::uint64_t>(Longest, Length);
        ++Rows;
        return true;
      }
    } sink{e.Measures, e.Measures, e.Measures + e.Columns};
    const std::size_t taken =
        detail::TPlainLines<TKernel>::template Walk<true, TReach::Padded>(ahead, sink);
    Pass.Pacing.Tried(Pass.Number, sink.Rows > 0);
    Lines_.Skip(taken);
    LongestLine_ = std::max(LongestLine_, sink.Longest);
    Pass.Number += sink.Rows;
  }
}

// Marks the data row about to be read, of the one run open, as a chunk's
// first when the chunk before it has ChunkBytes_ of input. Where runs
// overlap, no row is marked: a mark's sums are the run's own.
void TCsvData::MarkChunk(const TOpenRun& Run, const TIndexPass& Pass) {
  TExtent& section = *Run.Extent;
  const std::uint64_t at = Lines_.LineOffset();
  const std::size_t marks = section.MarkCount();
  const std::uint64_t last = marks == 0 ? section.DataOffset : section.Mark(marks - 1).Offset;
  if (at - last < ChunkBytes_) return;
  section.AddMark({static_cast<std::uint64_t>(section.RowOf(Pass.Number)), at,
                   Lines_.SumsTo(at) - Run.SumsBefore});
}

// Line, a data row of the runs open, measured into each of them that has
// no malformed row yet: a malformed row ends its section's measuring.
template <typename TCells>
void TCsvData::AddRow(TIndexPass& Pass, std::string_view Line) {
  if (Pass.Open.size() == 1) {
    TExtent& e = *Pass.Open.front().Extent;
    if (e.BadRow >= 0) return;
    if (!MeasureRow<TCells>(e.Measures, e.Columns, Line, Spans_, Scratch_)) {
      e.BadRow = e.RowOf(Pass.Number);
    }
    return;
  }
  SplitCommaText(Line, Spans_);
  for (const TOpenRun& run : Pass.Open) {
    TExtent& e = *run.Extent;
    if (e.BadRow < 0 && !MeasureCells<TCells>(e.Measures, e.Columns, Line, Spans_, Scratch_)) {
      e.BadRow = e.RowOf(Pass.Number);
    }
  }
}

// A section line opens the index entry of a new name; a section line met
// while seeking starts a section of the report, whatever line follows it.
void TCsvData::IndexSectionLine(TIndexPass& Pass, std::string_view Line) {
  const bool sectionLine = IsSectionLine(Line);
  if (sectionLine) {
    const std::string_view lineName = SectionNameOf(Line);
    TIndexedSection* found = Index_.Find(lineName);
    if (!found) {
      found = &Index_.Add(lineName);
      Pass.Awaiting.push_back(&found->Extent);
    }
    if (Pass.Order.Seeking()) Pass.Entry = found;
  }
  if (Pass.Order.Step(sectionLine, Line.empty())) Sections_.push_back(Pass.Entry);
}

// The header row Line's cells as the first measures, each counted as it
// stands (a value counts as decoded), from Line as SplitHeaderRow left it.
void TCsvData::MeasureHeader(TExtent& Section, std::string_view Line, bool Plain) {
  const std::size_t n = Plain ? HeaderEnds_.size() : Spans_.size();
  Section.Columns = n;
  Section.Measures = Index_.AddMeasures(n);
  for (std::size_t i = 0, begin = 0; i < n; ++i) {
    if (Plain) {
      Section.Measures[i] = HeaderEnds_[i] - begin;
      begin = HeaderEnds_[i] + 1;
    } else {
      Section.Measures[i] = FieldTextSize(Line, Spans_[i], Scratch_);
    }
  }
}

TCsvData::TMeasures TCsvData::Measures() const {
  return TMeasures{std::span<const std::uint64_t>(Selected_->Measures, Selected_->Columns),
                   Selected_->BadRow};
}

void TCsvData::ReadHeader(const TExtent& Section) {
  // Of a section whose chunks either thread may write, the header row alone
  // (at most the longest line and a CR LF): the rows after it may be the
  // other's to read.
  if (Section.MarkCount() > 0) {
    const std::uint64_t headerEnd = Section.HeaderOffset + LongestLine_ + 2;
    Lines_.Start(Section.HeaderOffset, std::min(headerEnd, Section.DataEnd), false, false);
  } else {
    Lines_.Start(Section.HeaderOffset, Section.DataEnd, false);
  }
  Lines_.LimitLineLength(LongestLine_);
  std::string_view line;
  if (!Lines_.Next(line)) Changed();
  const bool plain = SplitHeaderRow(line);
  CheckCount(plain ? HeaderEnds_.size() : Spans_.size(), "columns", true);
  // A plain header row is its names, one byte after each.
  if (plain) {
    HeaderText_.assign(line);
  } else {
    TakeHeaderText(line);
  }
  // The walk's range starts at the header row.
  HeaderSums_ = Lines_.SumsTo(Lines_.Offset());
  WalkSums_ = TByteSums{};
  NextRow_ = 0;
  AimAtMark(0);
  WalkTo(0);
  if (Section.Rows == 0 && (HeaderSums_ != Section.Sums || Lines_.Offset() != Section.DataEnd)) {
    Changed();
  }
}

// Splits header row Line: a plain one into the ends of its fields
// (HeaderEnds_, PlainFieldEnds), true; any other into Spans_. A header of
// millions of cells so takes a third of the memory of its spans.
bool TCsvData::SplitHeaderRow(std::string_view Line) {
  if (PlainFieldEnds(Line, HeaderEnds_)) return true;
  SplitCommaText(Line, Spans_);
  return false;
}

// The header row Line, split into Spans_, as HeaderText_ and HeaderEnds_.
// Where every cell is unquoted and right after the comma before it, each
// cell's text is its span and the row is the texts with a byte after each.
void TCsvData::TakeHeaderText(std::string_view Line) {
  HeaderEnds_.clear();
  HeaderEnds_.reserve(Spans_.size());
  std::size_t next = 0;
  for (const TFieldSpan& span : Spans_) {
    if (span.Quoted() || span.Begin != next) break;
    HeaderEnds_.push_back(span.End);
    next = span.End + 1;
  }
  if (HeaderEnds_.size() == Spans_.size()) {
    HeaderText_.assign(Line);
    return;
  }
  HeaderText_.clear();
  HeaderEnds_.clear();
  for (const TFieldSpan& span : Spans_) {
    AppendFieldText(Line, span, HeaderText_);
    HeaderEnds_.push_back(HeaderText_.size());
    HeaderText_.push_back(',');
  }
}

void TCsvData::SelectSection(const std::string& Name) {
  SelectHeader(Name);
  if (RowCount_ > 0) {
    Position_ = 0;
    LoadRow();
  }
}

void TCsvData::SelectForWalk(const std::string& Name) {
  SelectHeader(Name);
  Position_ = -1;
  if (RowCount_ > 0 && Selected_->BadRow >= 0) {
    Position_ = 0;
    LoadRow();
  }
}

void TCsvData::SelectChunks(std::int32_t Index) {
  SelectHeader(SectionName(Index));
  Position_ = -1;
}

void TCsvData::SelectHeader(const std::string& Name) {
  CurrentSection_ = Name;
  ReadSections();
  const TExtent* extent = nullptr;
  if (LastNamed_ >= 0 && Sections_[static_cast<std::size_t>(LastNamed_)]->Name == Name) {
    extent = &Sections_[static_cast<std::size_t>(LastNamed_)]->Extent;
  } else if (const TIndexedSection* found = Index_.Find(Name)) {
    extent = &found->Extent;
  }
  if (!extent || !extent->HasHeader) {
    LogFmt("Section \"%s\" not found", {CurrentSection_}, 0, 1);
    Abort("section \"" + CurrentSection_ + "\" not found");
  }
  const TExtent& section = *extent;
  CheckCount(section.Rows, "rows", true);
  // A section without rows leaves the current row's values as they are, so
  // they are decoded before the reader moves on.
  if (section.Rows == 0 && RowLoaded_ && !ValuesDecoded_) DecodeValues();
  RowLoaded_ = false;
  Selected_ = &section;
  ReadHeader(section);
  ColumnCount_ = static_cast<std::int32_t>(HeaderEnds_.size());
  RowCount_ = static_cast<std::int32_t>(section.Rows);
}

std::string_view TCsvData::ColumnName(std::int32_t Index) const {
  if (Index < 0 || static_cast<std::size_t>(Index) >= HeaderEnds_.size()) {
    throw EStringListError("List index out of bounds (" + std::to_string(Index) + ")");
  }
  const auto i = static_cast<std::size_t>(Index);
  const std::size_t begin = i == 0 ? 0 : HeaderEnds_[i - 1] + 1;
  return std::string_view(HeaderText_).substr(begin, HeaderEnds_[i] - begin);
}

// The line of data row Index, read on from where the walk stands or, for an
// earlier row, from the section's first row again. Each walk that reaches the
// last row compares its lines with what the pass over the text saw.
std::string_view TCsvData::ReadRowLine(std::int32_t Index) {
  if (Index < NextRow_) {
    StartWalk(0);
  }
  std::string_view line;
  for (;;) {
    if (!Lines_.Next(line) || line.empty()) Changed();
    ++NextRow_;
    CheckWalk();
    if (NextRow_ > Index) return line;
  }
}

// Compares the walk, once it has read a chunk's last row or the section's,
// with what the pass over the text saw there. Each chunk is compared on its
// own, since a walk may start at any.
void TCsvData::CheckWalk() {
  const TExtent& section = *Selected_;
  if (static_cast<std::uint64_t>(NextRow_) == NextMarkRow_) {
    const TExtent::TMark& mark = section.Mark(NextMark_);
    if (WalkSums() != mark.Sums || Lines_.Offset() != mark.Offset) Changed();
    AimAtMark(NextMark_ + 1);
    WalkTo(NextMark_);
  }
  if (static_cast<std::uint64_t>(NextRow_) == section.Rows &&
      (WalkSums() != section.Sums || Lines_.Offset() != section.DataEnd)) {
    Changed();
  }
}

TByteSums TCsvData::WalkSums() {
  return WalkSums_ + Lines_.SumsTo(Lines_.Offset());
}

void TCsvData::AimAtMark(std::size_t Mark) {
  NextMark_ = Mark;
  NextMarkRow_ = Mark < Selected_->MarkCount() ? Selected_->Mark(Mark).Row : UINT64_MAX;
}

void TCsvData::SeekChunk(std::size_t Chunk) {
  StartWalk(Chunk);
  // The row read next is not the current one.
  Position_ = static_cast<std::int32_t>(NextRow_) - 1;
  RowLoaded_ = false;
}

void TCsvData::StartWalk(std::size_t Chunk) {
  const TExtent& section = *Selected_;
  if (Chunk == 0) {
    Lines_.Start(section.DataOffset, section.DataEnd, false);
    NextRow_ = 0;
    WalkSums_ = HeaderSums_;
  } else {
    const TExtent::TMark& mark = section.Mark(Chunk - 1);
    Lines_.Start(mark.Offset, section.DataEnd, false);
    NextRow_ = static_cast<std::int64_t>(mark.Row);
    WalkSums_ = mark.Sums;
  }
  AimAtMark(Chunk);
  WalkTo(Chunk);
}

// The chunks of a section on two threads are read by either thread, so a
// walk reads the source no further than the end of its chunk, which may be
// the other's; the last chunk reads on, into the sections after it.
void TCsvData::WalkTo(std::size_t Chunk) {
  const TExtent& section = *Selected_;
  WalkSums_ = WalkSums();
  if (Chunk < section.MarkCount()) {
    Lines_.Start(Lines_.Offset(), section.Mark(Chunk).Offset, false, false);
  } else {
    Lines_.Start(Lines_.Offset(), section.DataEnd, false);
  }
}

// Reads the selected section's rows after the current one to its last, where
// the walk compares the whole section, header row included, with what the
// pass over the text saw.
void TCsvData::ConfirmSection() {
  const std::uint64_t rows = Selected_->Rows;
  if (static_cast<std::uint64_t>(NextRow_) < rows) {
    ReadRowLine(static_cast<std::int32_t>(rows - 1));
  }
}

// Reads and splits the row at Position_. The field-count check of every row,
// for the values and for the report alike, is this one.
void TCsvData::LoadRow() {
  RowLoaded_ = false;
  ValuesDecoded_ = false;
  RowLine_ = ReadRowLine(Position_);
  SplitCommaText(RowLine_, Spans_);
  RowLoaded_ = true;
  if (Spans_.size() != static_cast<std::size_t>(ColumnCount_)) {
    // The bad row's fields stay as its values, undecoded.
    ValueText_.clear();
    ValueEnds_.clear();
    for (const TFieldSpan& span : Spans_) {
      AppendFieldText(RowLine_, span, ValueText_);
      ValueEnds_.push_back(ValueText_.size());
    }
    ValuesDecoded_ = true;
    // The bad-row line is the verdict on the file, so the row must be one of
    // the file as indexed, not a line pieced together from two versions of a
    // file rewritten meanwhile: the rest of the section is read first, and a
    // section that no longer matches fails as changed instead.
    const std::size_t cells = Spans_.size();
    ConfirmSection();
    // So is the whole index: a failure of the leader's pass comes first.
    if (Follows_) Feed_->AwaitEnd();
    if (Settle_) Settle_();
    try {
      WriteStdOut("fuck\r\n");
    } catch (const EInOutError&) {
      // A closed standard output must not hide the reason, which follows.
    }
    Abort("section \"" + CurrentSection_ + "\", line " +
          std::to_string(Selected_->HeaderLine + 2 + static_cast<std::uint64_t>(Position_)) + ": " +
          std::to_string(cells) + (cells == 1 ? " cell" : " cells") + ", expected " +
          std::to_string(ColumnCount_));
  }
}

void TCsvData::ReportBadRow() {
  const std::int64_t row = Selected_->BadRow;
  if (row < 0) return;
  // Row 0 was loaded, and found well formed, at the selection.
  if (row == 0 || row >= RowCount_) Changed();
  Position_ = static_cast<std::int32_t>(row);
  LoadRow();
  Changed();
}

void TCsvData::DecodeValues() {
  ValueText_.clear();
  ValueEnds_.clear();
  ValueEnds_.reserve(Spans_.size());
  for (const TFieldSpan& span : Spans_) {
    // A quote is outside the Base64 alphabet, so the raw span of a quoted
    // cell decodes exactly like its unquoted text.
    MimeDecodeAppend(RowLine_.substr(span.Begin, span.End - span.Begin), ValueText_);
    ValueEnds_.push_back(ValueText_.size());
  }
  ValuesDecoded_ = true;
}

void TCsvData::CheckPosition(std::int32_t Index) const {
  if (!((Index >= 0 && Index < RowCount_) || Index == 0)) {
    throw ERangeError("Invalid position (Current - " + std::to_string(Position_) +
                      ", Requested - " + std::to_string(Index) + ", Count - " +
                      std::to_string(RowCount_) + ")");
  }
}

void TCsvData::SetPosition(std::int32_t Index) {
  CheckPosition(Index);
  if (Index == Position_ && (RowLoaded_ || RowCount_ == 0)) return;
  Position_ = Index;
  // Row 0 of a section without rows would be the line after its header row;
  // there is nothing to read there.
  if (RowCount_ == 0) {
    RowLoaded_ = false;
    ValueText_.clear();
    ValueEnds_.clear();
    ValuesDecoded_ = true;
    return;
  }
  LoadRow();
}

TCsvData::TRowCells TCsvData::RowCells(std::int32_t Index) {
  CheckPosition(Index);
  if (Index != Position_ || !RowLoaded_) {
    Position_ = Index;
    LoadRow();
  }
  return TRowCells{RowLine_, Spans_.data(), Spans_.size()};
}

std::string_view TCsvData::RowLine(std::int32_t Index) {
  CheckPosition(Index);
  if (Index == Position_ && RowLoaded_) return RowLine_;
  Position_ = Index;
  PutValuesBy();
  RowLine_ = ReadRowLine(Index);
  return RowLine_;
}

// The current row's values, for a row read without them.
void TCsvData::PutValuesBy() {
  RowLoaded_ = false;
  ValueText_.clear();
  ValueEnds_.clear();
  ValuesDecoded_ = true;
}

TCsvData::TRowsAhead TCsvData::RowsAhead(std::int32_t First, std::int32_t End) {
  // Up to the row after which the walk is compared (SkipRows compares it).
  const std::uint64_t stop = std::min<std::uint64_t>(
      {static_cast<std::uint64_t>(std::max(End, 0)), NextMarkRow_, Selected_->Rows});
  const auto next = static_cast<std::uint64_t>(NextRow_);
  if (NextRow_ != First || stop <= next) return {{}, 0};
  return {Lines_.Ahead(), static_cast<std::int32_t>(stop - next)};
}

void TCsvData::SkipRows(std::size_t Bytes, std::int32_t Rows) {
  Lines_.Skip(Bytes);
  NextRow_ += Rows;
  Position_ = static_cast<std::int32_t>(NextRow_) - 1;
  PutValuesBy();
  RowLine_ = {};
  CheckWalk();
}

TCsvData::TRowCells TCsvData::SplitRowLine() {
  SplitCommaText(RowLine_, Spans_);
  return TRowCells{RowLine_, Spans_.data(), Spans_.size()};
}

std::string_view TCsvData::Value(std::int32_t Index) {
  if (RowLoaded_ && !ValuesDecoded_) DecodeValues();
  if (Index < 0 || static_cast<std::size_t>(Index) >= ValueEnds_.size()) {
    throw EStringListError("List index out of bounds (" + std::to_string(Index) + ")");
  }
  const auto i = static_cast<std::size_t>(Index);
  const std::size_t begin = i == 0 ? 0 : ValueEnds_[i - 1];
  return std::string_view(ValueText_).substr(begin, ValueEnds_[i] - begin);
}

namespace {

// The pieces of a report line, from which a rule's length and a data line's
// length both come: the line opens with a bar, each cell is framed by a blank
// before its text and a blank and a bar after it, and CR LF ends the line.
constexpr std::string_view kLineOpen = "|";
constexpr std::string_view kCellOpen = " ";
constexpr std::string_view kCellClose = " |";
constexpr std::string_view kLineEnd = "\r\n";

// Lines up to this length are laid out straight in the writer's buffer;
// longer ones (values of megabytes) go piece by piece.
constexpr std::int64_t kDirectLineLimit = 1 << 20;
// What a line laid out in the buffer may write past its end: what a cell
// placed over the empty line may write past its text, and the last block of
// the empty line copied under it (PutBlankLine's, 64 bytes).
constexpr std::size_t kLineSlack = std::max<std::size_t>(kMimePlaceSlack, 64);

// A report line written piece by piece.
class TWriterLine {
 public:
  TWriterLine(TBufferedWriter& Out, std::string& Scratch) : Out_(Out), Scratch_(Scratch) {}
  void Put(std::string_view Bytes) { Out_.Write(Bytes); }
  void PutBlanks(std::int64_t Count) {
    static const std::string blanks(std::size_t{64} * 1024, ' ');
    while (Count > 0) {
      const auto n = static_cast<std::size_t>(
          std::min<std::int64_t>(Count, static_cast<std::int64_t>(blanks.size())));
      Out_.Write(std::string_view(blanks).substr(0, n));
      Count -= static_cast<std::int64_t>(n);
    }
  }
  void PutShown(std::string_view Encoded) {
    MimeDecodePieces(Encoded, TMimeShow::ReportLine, Scratch_, [&](std::string_view Piece) {
      Out_.Write(Piece);
      return true;
    });
  }

 private:
  TBufferedWriter& Out_;
  std::string& Scratch_;
};

// A column's width as measured (TCsvData::TMeasures), and the same signed:
// negative for a left-aligned column, one with a value other than digits
// only.
inline std::int64_t ColumnWidth(std::uint64_t Measure) {
  return static_cast<std::int64_t>(Measure & ~TCsvData::kNotDigits);
}
inline std::int64_t SignedWidth(std::uint64_t Measure) {
  return Measure & TCsvData::kNotDigits ? -ColumnWidth(Measure) : ColumnWidth(Measure);
}

// Where a cell's text of Length bytes stands in its column of |Width|
// bytes: after blanks when Width is 0 or more (right-aligned), before them
// otherwise. The blanks before it, and those after it.
constexpr std::int64_t BlanksBefore(std::int64_t Width, std::int64_t Length) {
  return Width > Length ? Width - Length : 0;
}
constexpr std::int64_t BlanksAfter(std::int64_t Width, std::int64_t Length) {
  return -Width > Length ? -Width - Length : 0;
}

// One cell of a report line: its opening, the text of Length bytes filled
// with blanks to its column's width, and its closing.
template <typename TLine, typename TPutText>
inline void PutCell(TLine& Line, std::int64_t Width, std::int64_t Length, TPutText PutText) {
  Line.Put(kCellOpen);
  if (const std::int64_t before = BlanksBefore(Width, Length); before > 0) Line.PutBlanks(before);
  PutText();
  if (const std::int64_t after = BlanksAfter(Width, Length); after > 0) Line.PutBlanks(after);
  Line.Put(kCellClose);
}

// The guard between the pass that measures and the one that writes. A report
// line is laid out in exactly the room that the measured widths give it
// (PlaceCell writes without bounds checks), with each cell's blanks counted
// from its length as split (its Symbols). So before a cell is laid out, its
// length as split must be within its column's width, and its bytes must
// decode to no more than that (MimeDecodesWithin, which the cell decoder's
// PlaceShown checks where it does not decode the cell as one block of the
// length split); and the row must have one cell per measured column. Both
// passes see the same bytes unless the file was rewritten in between, so a
// row that does not fit means the input changed. Returns the cell's length,
// given its column's width without the sign (Room). LengthWithin is the
// rule: the length, or -1 beyond Room.
inline std::int64_t LengthWithin(std::uint64_t Symbols, std::int64_t Room) {
  const auto length =
      static_cast<std::int64_t>(MimeLengthOfSymbols(static_cast<std::size_t>(Symbols)));
  return length > Room ? -1 : length;
}
inline std::int64_t FittingLength(const TCsvData& Reader, std::uint64_t Symbols,
                                  std::int64_t Room) {
  const std::int64_t length = LengthWithin(Symbols, Room);
  if (length < 0) Reader.Changed();
  return length;
}

// A data cell of a line written piece by piece: Text, of Symbols symbols,
// in its column as measured (Measure).
template <typename TLine>
void PutDataCell(TLine& Line, const TCsvData& Reader, std::string_view Text, std::uint64_t Symbols,
                 std::uint64_t Measure) {
  const std::int64_t length = FittingLength(Reader, Symbols, ColumnWidth(Measure));
  if (!MimeDecodesWithin(Text, static_cast<std::size_t>(Symbols))) Reader.Changed();
  PutCell(Line, SignedWidth(Measure), length, [&] { Line.PutShown(Text); });
}

template <typename TLine>
void PutDataLine(TLine& Line, const TCsvData& Reader, const TCsvData::TRowCells& Row,
                 std::span<const std::uint64_t> Measures) {
  if (Row.Count != Measures.size()) Reader.Changed();
  Line.Put(kLineOpen);
  for (std::size_t j = 0; j < Measures.size(); ++j) {
    const TFieldSpan& cell = Row.Cells[j];
    PutDataCell(Line, Reader, Row.Line.substr(cell.Begin, cell.End - cell.Begin), cell.Symbols(),
                Measures[j]);
  }
  Line.Put(kLineEnd);
}

// Rows of this many cells or more are written without a span per cell,
// whose spans would take 768 KiB or more (millions of cells: hundreds of
// MB). A row of fewer is split into spans: one walk over it, where writing
// as the fields are found takes two.
constexpr std::size_t kStreamedCellsFrom = std::size_t{1} << 15;

// Text, a row of a wide table, written as its fields are found
// (ForEachPlainField), twice over: first counted, as nothing written can be
// taken back. False, with nothing written, unless it is a plain line with a
// cell per column.
template <typename TLine>
bool PutWideRowLine(TLine& Line, const TCsvData& Reader, std::string_view Text,
                    std::span<const std::uint64_t> Measures) {
  bool written = false;
  WithMimeCells([&](auto Cells) {
    using TKernel = detail::TPlainFieldKernel<decltype(Cells)>;
    if constexpr (!std::is_void_v<TKernel>) {
      struct TCount {
        std::size_t Fields = 0;
        void Room(std::size_t) {}
        void Field(std::size_t, std::size_t, std::size_t) { ++Fields; }
      } count;
      if (Text.empty() || !detail::ForEachPlainField<TKernel>(Text, count) ||
          count.Fields != Measures.size()) {
        return;
      }
      struct TSink {
        TLine& Line;
        const TCsvData& Reader;
        std::string_view Text;
        const std::uint64_t* Measure;
        void Room(std::size_t) {}
        void Field(std::size_t Begin, std::size_t End, std::size_t Symbols) {
          PutDataCell(Line, Reader, Text.substr(Begin, End - Begin), Symbols, *Measure++);
        }
      } sink{Line, Reader, Text, Measures.data()};
      Line.Put(kLineOpen);
      detail::ForEachPlainField<TKernel>(Text, sink);
      Line.Put(kLineEnd);
      written = true;
    }
  });
  return written;
}

// Data row Row, written piece by piece: a row of a wide table
// (kStreamedCellsFrom) without a span per cell where it can be
// (PutWideRowLine), any other split first, in one walk.
template <typename TLine>
void PutRowLine(TLine& Line, TCsvData& Reader, std::int32_t Row,
                std::span<const std::uint64_t> Measures) {
  const std::string_view text = Reader.RowLine(Row);
  if (Measures.size() >= kStreamedCellsFrom && PutWideRowLine(Line, Reader, text, Measures)) {
    return;
  }
  PutDataLine(Line, Reader, Reader.SplitRowLine(), Measures);
}

// The measured columns of one section: their measures as the index holds
// them (see SignedWidth), the table's width (a rule's length, and a line's
// without its end) and the length of every line of the table with its end.
// For a table laid out in buffers, also its data line with every cell empty
// (and kLineSlack blanks after it) and each column's place there.
struct TColumns {
  // Where a column's text begins in the empty line, and its width as signed
  // and without the sign, side by side for the loop over a row's cells.
  struct TPlace {
    std::size_t TextAt;
    std::int64_t Width;
    std::int64_t Room;
  };
  std::span<const std::uint64_t> Measures;  // the index's, one per column
  std::int64_t TableWidth = 0;
  std::int64_t LineLength = 0;
  std::string Blank;
  std::vector<TPlace> Places;
};
// Report text made apart from the writer, in room made for it: a section's
// empty data line.
class TRoomLine {
 public:
  explicit TRoomLine(char* At) : At_(At) {}
  void Put(std::string_view Bytes) {
    std::memcpy(At_, Bytes.data(), Bytes.size());
    At_ += Bytes.size();
  }
  void PutBlanks(std::int64_t Count) {
    std::memset(At_, ' ', static_cast<std::size_t>(Count));
    At_ += Count;
  }
  const char* At() const { return At_; }

 private:
  char* At_;
};

// A section's rule: a dash over the table's width, then the line end.
template <typename TLine>
void PutRule(TLine& Line, std::int64_t TableWidth) {
  static const std::string dashes(std::size_t{64} * 1024, '-');
  for (std::int64_t left = TableWidth; left > 0;) {
    const auto n = static_cast<std::size_t>(
        std::min<std::int64_t>(left, static_cast<std::int64_t>(dashes.size())));
    Line.Put(std::string_view(dashes).substr(0, n));
    left -= static_cast<std::int64_t>(n);
  }
  Line.Put(kLineEnd);
}

// A section's header line, a piece at a time: for a table too wide to be
// laid out in the buffer (see LayOutHeader).
template <typename TLine>
void PutHeaderLine(TLine& Line, const TCsvData& Reader, const TColumns& Columns) {
  Line.Put(kLineOpen);
  for (std::size_t j = 0; j < Columns.Measures.size(); ++j) {
    const std::string_view name = Reader.ColumnName(static_cast<std::int32_t>(j));
    PutCell(Line, SignedWidth(Columns.Measures[j]), static_cast<std::int64_t>(name.size()),
            [&] { Line.Put(name); });
  }
  Line.Put(kLineEnd);
}

// The lines below them: the closing rule and an empty line.
template <typename TLine>
void PutClosing(TLine& Line, const TColumns& Columns) {
  PutRule(Line, Columns.TableWidth);
  Line.Put(kLineEnd);
}

// A data row's line with every cell empty, laid out at Out, which has room
// for it and kLineSlack bytes more; PlaceCell then shows each cell over it.
// Copied a block at a time into the slack, which the empty line has too: a
// call to memcpy for every row would cost as much, and would take with it
// the vector registers that the loop over the cells keeps.
inline void PutBlankLine(const TColumns& Columns, char* Out) {
  constexpr std::size_t kBlock = 64;
  static_assert(kLineSlack >= kBlock);
  const char* const blank = Columns.Blank.data();
  const auto n = static_cast<std::size_t>(Columns.LineLength);
  for (std::size_t i = 0; i < n; i += kBlock) std::memcpy(Out + i, blank + i, kBlock);
}

// The header line laid out at Out as a data row is (PutBlankLine): each
// column's name over the empty line, where PutCell puts it. A name longer
// than its column was not the one measured.
inline void LayOutHeader(const TCsvData& Reader, const TColumns& Columns, char* Out) {
  PutBlankLine(Columns, Out);
  for (std::size_t j = 0; j < Columns.Places.size(); ++j) {
    const std::string_view name = Reader.ColumnName(static_cast<std::int32_t>(j));
    const TColumns::TPlace& place = Columns.Places[j];
    const auto length = static_cast<std::int64_t>(name.size());
    if (length > place.Room) Reader.Changed();
    std::memcpy(Out + place.TextAt + static_cast<std::size_t>(BlanksBefore(place.Width, length)),
                name.data(), name.size());
  }
}

// Checks and shows cell Text, with Symbols symbols, in its place (Place) in
// the line at Out laid out over the empty line Blank (PutBlankLine), the
// same bytes that PutDataLine puts there (TCells::PlaceShown). FittingLength
// and PlaceShown hold the cell to its column, so it reaches neither into the
// next one nor past the line's slack.
template <typename TCells>
inline void PlaceCell(const TCsvData& Reader, const TColumns::TPlace& Place, const char* Blank,
                      std::string_view Text, std::uint64_t Symbols, char* Out) {
  const std::int64_t length = FittingLength(Reader, Symbols, Place.Room);
  const std::size_t at = Place.TextAt + static_cast<std::size_t>(BlanksBefore(Place.Width, length));
  if (!TCells::PlaceShown(Text, static_cast<std::size_t>(Symbols), Out + at, Blank + at)) {
    Reader.Changed();
  }
}

// Checks and lays out a data row, split into Row, at Out (see PutBlankLine).
template <typename TCells>
void LayOutRow(const TCsvData& Reader, const TColumns& Columns, const TCsvData::TRowCells& Row,
               char* Out) {
  if (Row.Count != Columns.Measures.size()) Reader.Changed();
  PutBlankLine(Columns, Out);
  for (std::size_t j = 0; j < Row.Count; ++j) {
    const TFieldSpan& cell = Row.Cells[j];
    PlaceCell<TCells>(Reader, Columns.Places[j], Columns.Blank.data(),
                      Row.Line.substr(cell.Begin, cell.End - cell.Begin), cell.Symbols(), Out);
  }
}

// Checks and lays out data row Line at Out (see PutBlankLine). A plain line
// is laid out cell by cell as its fields are found (ForEachPlainField); any
// other is split first, by Split, which returns its cells.
template <typename TCells, typename TSplit>
void LayOutLine(const TCsvData& Reader, const TColumns& Columns, std::string_view Line,
                TSplit Split, char* Out) {
  using TKernel = detail::TPlainFieldKernel<TCells>;
  if constexpr (!std::is_void_v<TKernel>) {
    // The sink walks the columns' places as the cells come.
    struct TSink {
      const TCsvData& Reader;
      const TColumns::TPlace* Next;
      const TColumns::TPlace* End;
      const char* Blank;
      const char* Line;
      char* Out;
      void Room(std::size_t) {}
      void Field(std::size_t Begin, std::size_t Stop, std::size_t Symbols) {
        if (Next == End) Reader.Changed();
        PlaceCell<TCells>(Reader, *Next++, Blank, std::string_view(Line + Begin, Stop - Begin),
                          Symbols, Out);
      }
    } sink{Reader,
           Columns.Places.data(),
           Columns.Places.data() + Columns.Places.size(),
           Columns.Blank.data(),
           Line.data(),
           Out};
    PutBlankLine(Columns, Out);
    if (detail::ForEachPlainField<TKernel>(Line, sink)) {
      if (sink.Next != sink.End) Reader.Changed();
      return;
    }
  }
  LayOutRow<TCells>(Reader, Columns, Split(), Out);
}

// Lays out at Out up to MaxRows of the rows from First on, before End,
// as many as the line walk takes (TPlainLines) as it finds them in the
// reader's buffer: each as LayOutLine lays it out, where its cells fit
// their places and decode each as one block, and without a call on the
// way. It stops before any other row, which LayOutLine then lays out (and
// fails as changed where it does not fit). Out has room for MaxRows lines
// and kLineSlack bytes more. Returns the rows laid out.
template <typename TCells>
std::int32_t LayOutPlainRows(TCsvData& Reader, const TColumns& Columns, std::int32_t First,
                             std::int32_t End, std::size_t MaxRows, char* Out,
                             detail::TWalkPacing& Pacing) {
  using TKernel = detail::TPlainFieldKernel<TCells>;
  if constexpr (std::is_void_v<TKernel>) {
    return 0;
  } else {
    if (!Pacing.Due(static_cast<std::uint64_t>(First))) return 0;
    const TCsvData::TRowsAhead ahead = Reader.RowsAhead(First, End);
    const std::size_t rows = std::min(MaxRows, static_cast<std::size_t>(ahead.Rows));
    if (rows == 0 || Columns.Places.empty()) return 0;
    struct TSink {
      const TColumns* Columns;
      const TColumns::TPlace* Next;
      const TColumns::TPlace* End;
      char* Out;
      std::uint64_t Longest;
      std::size_t Left;  // rows that may be laid out still
      bool More() const { return Left > 0; }
      bool Field(std::string_view Cell, std::size_t Symbols) {
        if (Next == End) return false;
        const TColumns::TPlace& place = *Next++;
        const std::int64_t length = LengthWithin(Symbols, place.Room);
        if (length < 0) return false;
        const std::size_t at =
            place.TextAt + static_cast<std::size_t>(BlanksBefore(place.Width, length));
        return TCells::template PlaceShort<TReach::Padded>(Cell, Symbols, Out + at,
                                                           Columns->Blank.data() + at);
      }
      bool Line(std::size_t Length) {
        if (Next != End || Length > Longest) return false;
        Next = Columns->Places.data();
        Out += Columns->LineLength;
        if (--Left > 0) PutBlankLine(*Columns, Out);
        return true;
      }
    } sink{&Columns, Columns.Places.data(), Columns.Places.data() + Columns.Places.size(),
           Out,      Reader.LongestLine(),  rows};
    PutBlankLine(Columns, Out);
    const std::size_t taken =
        detail::TPlainLines<TKernel>::template Walk<false, TReach::Padded>(ahead.Text, sink);
    const auto laid = static_cast<std::int32_t>(rows - sink.Left);
    Pacing.Tried(static_cast<std::uint64_t>(First), laid > 0);
    if (laid > 0) Reader.SkipRows(taken, laid);
    return laid;
  }
}

// The chunks of the sections being written (TCsvData::ChunkCount) that the
// worker lays out beside the writer once its pass over the text has ended.
// The writer offers each section's chunks after its first, takes each that
// the worker has not, and leaves room in the report for the others; the
// worker lays out each chunk it takes with a reader of its own and writes
// it into that room with a placed writer. Neither thread reads what the
// other wrote, and the worker holds at most kPieceBytes of report lines.
class TChunkShare {
 public:
  // With AlternateChunks (TRowLayout), the worker takes the odd chunks and
  // only those.
  explicit TChunkShare(bool AlternateChunks) : AlternateChunks_(AlternateChunks) {}

  // The writer's side. Offers chunks 1 .. Chunks - 1 of section Section,
  // whose data rows start at offset Base of the report, in lines of
  // LineLength bytes.
  void Offer(std::int32_t Section, std::size_t Chunks, std::uint64_t Base,
             std::int64_t LineLength) {
    Monitor_.Change([&] { Offered_ = {Section, 1, Chunks, Base, LineLength}; });
  }
  // Whether chunk Chunk of the section offered is the writer's, the worker
  // not having taken it.
  bool TakeOwn(std::size_t Chunk) {
    bool own = false;
    const auto take = [&] {
      own = Offered_.Next == Chunk;
      if (own) ++Offered_.Next;
    };
    if (AlternateChunks_ && Chunk % 2 == 1) {
      Monitor_.Await([&] { return Offered_.Next != Chunk || Closed_ || Gone_; }, take);
    } else {
      Monitor_.Change(take);
    }
    return own;
  }
  // Lets the worker take no more, waits for the chunk in its hands, and
  // raises its failure to lay one out: a report whose rows changed fails
  // whoever found it.
  void Settle() {
    std::exception_ptr failure;
    Monitor_.Await([this] { return !Busy_; },
                   [&] {
                     Closed_ = true;
                     failure = Failure_;
                   });
    Monitor_.Change([] {});  // wakes the worker to end
    if (failure) std::rethrow_exception(failure);
  }
  // Settle, then raises its failure to write, which, like the writer's own,
  // waits until every row has been checked.
  void Finish() {
    Settle();
    std::exception_ptr failure;
    Monitor_.Change([&] { failure = WriteFailure_; });
    if (failure) std::rethrow_exception(failure);
  }

  // The worker's side: lays out and writes the chunks it takes, with
  // Reader, until Settle.
  void Serve(TCsvData& Reader, TPlacedWriter& Out);
  // Takes no more chunks (its pass failed, or Serve ended).
  void Leave() {
    Monitor_.Change([this] { Gone_ = true; });
  }

 private:
  struct TOffer {
    std::int32_t Section = -1;
    std::size_t Next = 0;  // the first chunk nobody has taken
    std::size_t Chunks = 0;
    std::uint64_t Base = 0;
    std::int64_t LineLength = 0;
  };
  // The chunk the worker takes next, Task.Next, of Task.Section; false once
  // the share is closed.
  bool Take(TOffer& Task);
  void Done(std::exception_ptr Failure, std::exception_ptr WriteFailure);
  std::exception_ptr LayOutChunk(TCsvData& Reader, const TColumns& Columns, const TOffer& Task,
                                 TPlacedWriter& Out);

  static constexpr std::size_t kPieceBytes = std::size_t{512} * 1024;
  TMonitor Monitor_;
  bool AlternateChunks_;
  TOffer Offered_;
  bool Closed_ = false;
  bool Gone_ = false;
  bool Busy_ = false;  // the worker has a chunk in hand
  std::exception_ptr Failure_;
  std::exception_ptr WriteFailure_;
  // The worker's.
  std::unique_ptr<char[]> Piece_;
  std::size_t PieceRoom_ = 0;
  bool Writing_ = true;  // until a write fails
};

bool TChunkShare::Take(TOffer& Task) {
  bool taken = false;
  Monitor_.Await(
      [this] {
        return Closed_ ||
               (Offered_.Next < Offered_.Chunks && (!AlternateChunks_ || Offered_.Next % 2 == 1));
      },
      [&] {
        if (Closed_) return;
        taken = true;
        Busy_ = true;
        Task = Offered_;
        ++Offered_.Next;
      });
  return taken;
}

void TChunkShare::Done(std::exception_ptr Failure, std::exception_ptr WriteFailure) {
  Monitor_.Change([&] {
    Busy_ = false;
    if (!Failure_) Failure_ = std::move(Failure);
    if (!WriteFailure_) WriteFailure_ = std::move(WriteFailure);
    // No chunk is taken after a failure: the conversion fails anyway.
    if (Failure_) Closed_ = true;
  });
}

// The selected section's data rows, each laid out straight in the writer's
// buffer, with the cell decoder chosen once for them all; with Share, the
// chunks after the first that the worker takes are left to it.
void WriteRows(TCsvData& Reader, const TColumns& Columns, TBufferedWriter& Out, TChunkShare* Share,
               std::int32_t Section) {
  const auto n = static_cast<std::size_t>(Columns.LineLength);
  const auto split = [&Reader] { return Reader.SplitRowLine(); };
  // A section may be in chunks though no worker shares them: then this
  // thread writes them all, one after another.
  const std::size_t chunks = Reader.ChunkCount();
  if (Share && chunks > 1) Share->Offer(Section, chunks, Out.Position(), Columns.LineLength);
  bool skipped = false;  // the walk stands before a chunk the worker took
  WithMimeCells([&](auto Cells) {
    for (std::size_t c = 0; c < chunks; ++c) {
      const std::int32_t first = Reader.ChunkStart(c);
      const std::int32_t end = Reader.ChunkEnd(c);
      if (c > 0 && Share && !Share->TakeOwn(c)) {
        Out.Skip(static_cast<std::uint64_t>(end - first) * n);
        skipped = true;
        continue;
      }
      if (skipped) Reader.SeekChunk(c);
      skipped = false;
      detail::TWalkPacing pacing;
      for (std::int32_t r = first; r < end;) {
        char* const at = Out.Reserve(n + kLineSlack);
        const std::int32_t laid = LayOutPlainRows<decltype(Cells)>(
            Reader, Columns, r, end, (Out.Room() - kLineSlack) / n, at, pacing);
        if (laid > 0) {
          Out.Advance(static_cast<std::size_t>(laid) * n);
          r += laid;
          continue;
        }
        LayOutLine<decltype(Cells)>(Reader, Columns, Reader.RowLine(r), split, at);
        Out.Advance(n);
        ++r;
      }
    }
  });
}

// The report's heading; PutCount writes the count of sections in decimal,
// or leaves room for it.
template <typename TPutCount>
void WriteHeading(const std::string& InputPath, TBufferedWriter& Out, TPutCount PutCount) {
  Out.Write("Formatted file \"" + InputPath + "\"");
  Out.Write("\r\n\r\n\r\nFound ");
  PutCount();
  Out.Write(" sections\r\n\r\n");
}

// The section's columns as measured: each as wide as its widest text, header
// cell included, and right-aligned when every value is digits only.
void TakeColumns(const TCsvData::TMeasures& Measures, TColumns& Columns) {
  constexpr auto kFrame = static_cast<std::int64_t>(kCellOpen.size() + kCellClose.size());
  Columns.Measures = Measures.Columns;
  Columns.TableWidth = static_cast<std::int64_t>(kLineOpen.size());
  for (const std::uint64_t m : Measures.Columns) Columns.TableWidth += kFrame + ColumnWidth(m);
  Columns.LineLength = Columns.TableWidth + static_cast<std::int64_t>(kLineEnd.size());
  Columns.Places.clear();
  if (Columns.LineLength > kDirectLineLimit) {
    Columns.Blank.clear();
    return;
  }
  // Reserved: grown cell by cell, a section of a million columns would
  // touch twice its memory.
  Columns.Places.reserve(Columns.Measures.size());
  Columns.Blank.resize(static_cast<std::size_t>(Columns.LineLength) + kLineSlack);
  char* const start = Columns.Blank.data();
  TRoomLine blank(start);
  blank.Put(kLineOpen);
  for (const std::uint64_t m : Columns.Measures) {
    const std::int64_t width = SignedWidth(m);
    const auto at = static_cast<std::size_t>(blank.At() - start);
    Columns.Places.push_back({at + kCellOpen.size(), width, ColumnWidth(m)});
    PutCell(blank, width, 0, [] {});
  }
  blank.Put(kLineEnd);
  blank.PutBlanks(static_cast<std::int64_t>(kLineSlack));
}

void TChunkShare::Serve(TCsvData& Reader, TPlacedWriter& Out) {
  TColumns columns;
  std::int32_t selected = -1;
  TOffer task;
  while (Take(task)) {
    std::exception_ptr failure;
    std::exception_ptr writeFailure;
    try {
      if (task.Section != selected) {
        Reader.SelectChunks(task.Section);
        TakeColumns(Reader.Measures(), columns);
        selected = task.Section;
      }
      // Both threads measure the section from the same index.
      if (columns.LineLength != task.LineLength) throw std::logic_error("chunk of another layout");
      writeFailure = LayOutChunk(Reader, columns, task, Out);
    } catch (...) {
      failure = std::current_exception();
      selected = -1;
    }
    Done(failure, writeFailure);
  }
}

// Lays out the task's chunk a piece at a time, each written to its place
// unless a write has failed: then the rows are still checked. The failure to
// write, if this chunk met one.
std::exception_ptr TChunkShare::LayOutChunk(TCsvData& Reader, const TColumns& Columns,
                                            const TOffer& Task, TPlacedWriter& Out) {
  const auto n = static_cast<std::size_t>(Columns.LineLength);
  const std::size_t rowsPerPiece = std::max<std::size_t>(1, kPieceBytes / n);
  if (PieceRoom_ < rowsPerPiece * n + kLineSlack) {
    PieceRoom_ = rowsPerPiece * n + kLineSlack;
    Piece_ = std::make_unique_for_overwrite<char[]>(PieceRoom_);
  }
  const std::int32_t first = Reader.ChunkStart(Task.Next);
  const std::int32_t end = Reader.ChunkEnd(Task.Next);
  Reader.SeekChunk(Task.Next);
  const auto split = [&Reader] { return Reader.SplitRowLine(); };
  std::exception_ptr writeFailure;
  WithMimeCells([&](auto Cells) {
    detail::TWalkPacing pacing;
    for (std::int32_t r = first; r < end;) {
      const std::uint64_t at = Task.Base + static_cast<std::uint64_t>(r) * n;
      char* out = Piece_.get();
      for (const std::int32_t stop = static_cast<std::int32_t>(
               std::min<std::int64_t>(end, r + static_cast<std::int64_t>(rowsPerPiece)));
           r < stop;) {
        const std::int32_t laid = LayOutPlainRows<decltype(Cells)>(
            Reader, Columns, r, stop, static_cast<std::size_t>(stop - r), out, pacing);
        if (laid > 0) {
          r += laid;
          out += static_cast<std::size_t>(laid) * n;
          continue;
        }
        LayOutLine<decltype(Cells)>(Reader, Columns, Reader.RowLine(r), split, out);
        ++r;
        out += n;
      }
      if (!Writing_) continue;
      try {
        Out.PutAt(at, std::string_view(Piece_.get(), static_cast<std::size_t>(out - Piece_.get())));
      } catch (const EInOutError&) {
        Writing_ = false;
        writeFailure = std::current_exception();
      }
    }
  });
  return writeFailure;
}

// The writing pass: the section's title line (Title), rule, header line and
// rule, one line per data row, the closing rule and an empty line. A block as
// drawn for a section whose columns hold digits only (right-aligned), other
// values (left-aligned), only empty values, and an empty header cell; every
// line ends in CR LF:
//
//   Section - "Align"   Columns: 5, Rows: 2
//   ----------------------------------------------
//   | Zip | Signed | Empty |  | Wide_header_here |
//   ----------------------------------------------
//   | 007 | -1     |       |  |                1 |
//   |  42 | 5      |       |  |               22 |
//   ----------------------------------------------
//
void WriteSection(TCsvData& Reader, const TColumns& Columns, std::string_view Title,
                  TBufferedWriter& Out, TChunkShare* Share, std::int32_t Section) {
  std::string scratch;
  TWriterLine out(Out, scratch);
  out.Put(Title);
  const bool inBuffer = Columns.LineLength <= kDirectLineLimit;
  PutRule(out, Columns.TableWidth);
  if (inBuffer) {
    const auto n = static_cast<std::size_t>(Columns.LineLength);
    LayOutHeader(Reader, Columns, Out.Reserve(n + kLineSlack));
    Out.Advance(n);
  } else {
    PutHeaderLine(out, Reader, Columns);
  }
  PutRule(out, Columns.TableWidth);
  if (inBuffer) {
    WriteRows(Reader, Columns, Out, Share, Section);
  } else {
    const std::int32_t rows = Reader.RowCount();
    for (std::int32_t r = 0; r < rows; ++r) {
      PutRowLine(out, Reader, r, Columns.Measures);
    }
  }
  PutClosing(out, Columns);
}

// A count in decimal after Text.
void AppendCount(std::string& Text, std::int32_t Count) {
  char digits[16];
  const std::to_chars_result r = std::to_chars(digits, digits + sizeof digits, Count);
  Text.append(digits, static_cast<std::size_t>(r.ptr - digits));
}

// Selects section Index and checks it against its measures; Title becomes
// the title line that names it (its room kept from section to section).
void SelectForWriting(TCsvData& Reader, std::int32_t Index, TColumns& Columns, std::string& Title) {
  Reader.SelectForWalk(Reader.SectionName(Index));
  Reader.ReportBadRow();
  const TCsvData::TMeasures measures = Reader.Measures();
  // The header row read again must be the one measured.
  if (static_cast<std::size_t>(Reader.ColumnCount()) != measures.Columns.size()) Reader.Changed();
  TakeColumns(measures, Columns);
  Title.assign("Section - \"");
  Title.append(Reader.CurrentSection());
  Title.append("\"   Columns: ");
  AppendCount(Title, Reader.ColumnCount());
  Title.append(", Rows: ");
  AppendCount(Title, Reader.RowCount());
  Title.append("\r\n");
}

// The report after its heading. With Share, the worker lays out some of the
// rows (TChunkShare).
void WriteSections(TCsvData& Reader, TBufferedWriter& Out, TChunkShare* Share) {
  TColumns columns;
  std::string title;
  for (std::int32_t i = 0; Reader.HasSection(i); ++i) {
    SelectForWriting(Reader, i, columns, title);
    WriteSection(Reader, columns, title, Out, Share, i);
  }
}

void WriteReport(TCsvData& Reader, const std::string& InputPath, TBufferedWriter& Out) {
  WriteHeading(InputPath, Out, [&] { Out.Write(std::to_string(Reader.SectionCount())); });
  WriteSections(Reader, Out, nullptr);
}

// The digits to leave room for in the heading while the leader's pass has
// not counted all sections: those of the sections counted so far spread
// over the whole input. None where the count is known, or the guess too near
// a power of ten to tell its digits.
std::size_t LikelyCountDigits(const TSectionFeed::TProgress& Progress, std::uint64_t InputSize) {
  if (Progress.Ended || Progress.Offset == 0) return 0;
  const double likely = static_cast<double>(Progress.Sections) * static_cast<double>(InputSize) /
                        static_cast<double>(Progress.Offset);
  std::size_t digits = 1;
  double least = 1;  // the least count of those digits
  for (; likely >= 10 * least && digits < 10; ++digits) least *= 10;
  const bool inDoubt = (digits > 1 && likely < 1.25 * least) || likely > 8 * least;
  return inDoubt ? 0 : digits;
}

// The heading on two threads, written before the leader's pass has counted
// the sections.
class TEarlyHeading {
 public:
  // Leaves room for the count's likely digits, which Placed fills at the end.
  // Else writes the count: the leader's, where its pass ended before it
  // handed any section over or nothing can fill room; in doubt, SplitTail's,
  // which may offer the leader to index the text's second half, or else the
  // writer's own, a quick pass.
  template <typename TSplitTail>
  void Write(const std::string& InputPath, TBufferedWriter& Out, TSectionFeed& Feed,
             TCsvData& Follower, bool Placed, std::uint64_t InputSize, TSplitTail SplitTail) {
    const TSectionFeed::TProgress start = Feed.AwaitStart();
    Digits_ = Placed ? LikelyCountDigits(start, InputSize) : 0;
    const bool inDoubt = Digits_ == 0 && Placed && !start.Ended;
    const std::optional<std::uint64_t> split = inDoubt ? SplitTail(start) : std::nullopt;
    if (!split) Feed.DeclineSplit();
    WriteHeading(InputPath, Out, [&] {
      if (Digits_ != 0) {
        At_ = Out.Position();
        Out.Skip(Digits_);
        return;
      }
      if (split) {
        Written_ = *split;
      } else {
        Written_ = inDoubt ? Follower.CountSections() : Feed.AwaitEnd();
      }
      Out.Write(std::to_string(Written_));
    });
  }
  // With the leader's count: placed in the room left, unless its digits are
  // others; then true, for the report to be written anew. A count written
  // must be the leader's, or the input changed.
  bool Settle(std::uint64_t Count, TPlacedWriter* Placed, const TCsvData& Follower) const {
    if (Digits_ == 0) {
      if (Count != Written_) Follower.Changed();
      return false;
    }
    const std::string digits = std::to_string(Count);
    if (digits.size() != Digits_) return true;
    Placed->PutAt(At_, digits);
    return false;
  }

 private:
  std::size_t Digits_ = 0;     // of the room left, if any
  std::uint64_t At_ = 0;       // where the room starts
  std::uint64_t Written_ = 0;  // the count written, where no room was left
};

}  // namespace

namespace {

// Runs Convert, turning every failure into the outcome's error, with one
// diagnostic to the log.
template <typename TConvert>
TConvertOutcome Guarded(const std::string& InputPath, TConvert Convert) {
  TConvertOutcome outcome;
  try {
    Convert();
    return outcome;
  } catch (const EAbort& e) {
    outcome.Error = InputPath + ": " + e.Message();
  } catch (const Exception& e) {
    outcome.Error = e.Message();
  } catch (const std::bad_alloc&) {
    outcome.Error = InputPath + ": out of memory";
  } catch (const std::exception& e) {
    outcome.Error = InputPath + ": " + e.what();
  } catch (...) {
    outcome.Error = InputPath + ": conversion failed";
  }
  Log("Failed to ConvertFileWithSectionsToFormattedFile", 0, 0);
  outcome.Succeeded = false;
  return outcome;
}

// The second thread, when asked for and the system gives one; without it this
// thread does all the work.
std::unique_ptr<TWorker> StartWorker(const TRowLayout& Layout) {
  if (!Layout.TwoThreads) return nullptr;
  try {
    return std::make_unique<TWorker>();
  } catch (const Exception&) {
    return nullptr;
  }
}

// Runs End when the scope ends, however it ends. What End raises then is
// dropped: a scope that ends with a failure raises its own.
template <typename TEnd>
class TAtScopeEnd {
 public:
  explicit TAtScopeEnd(TEnd End) : End_(std::move(End)) {}
  ~TAtScopeEnd() {
    try {
      End_();
    } catch (...) {
      // See above.
    }
  }
  TAtScopeEnd(const TAtScopeEnd&) = delete;
  TAtScopeEnd& operator=(const TAtScopeEnd&) = delete;

 private:
  TEnd End_;
};

// The tail's reads: a quarter of the leader's, which reading small sections
// needs no more than, and less fresh memory.
constexpr std::size_t kTailBuffer = std::size_t{256} * 1024;

// The conversion on two threads, each reading the input on its own: the
// worker indexes and measures the sections, and this thread writes each one
// as soon as it is measured (its heading: TEarlyHeading; a count of other
// digits than guessed has the report written anew, on this thread alone;
// where it is in doubt, this thread indexes the text's second half first). A
// failure here waits for the worker's pass, whose failure, if any, comes
// first, as it would on one thread.
void ConvertOnTwoThreads(TByteSource& Input, const std::string& InputPath, TBufferedWriter& Out,
                         TWorker& Worker, const TRowLayout& Layout) {
  TSectionFeed feed(Layout.HoldForSplit);
  // The reader of the text's second half, when the count is in doubt; the
  // leader's index takes over its entries.
  std::optional<TCsvData> tail;
  std::unique_ptr<TPlacedWriter> placed = Out.Placed();
  const bool chunks = placed && Layout.ChunkBytes != 0;
  const std::uint64_t chunkBytes = chunks ? Layout.ChunkBytes : 0;
  TChunkShare share(Layout.AlternateChunks);
  TCsvData leader(Input);
  leader.Lead(feed, chunkBytes, Layout.HandOverBytes);
  TCsvData follower(Input);
  follower.Follow(feed);
  follower.BeforeVerdict([&share] { share.Settle(); });
  Worker.Start([&] {
    try {
      leader.SectionCount();
    } catch (...) {
      feed.Fail(std::current_exception());
      share.Leave();
      return;
    }
    if (chunks) share.Serve(leader, *placed);
    share.Leave();
  });
  bool anew = false;
  {
    // The worker's job keeps its failures in the feed and the share; the
    // share lets it go first, so that the job ends.
    const TAtScopeEnd join([&Worker] { Worker.Wait(); });
    const TAtScopeEnd settle([&share] { share.Settle(); });
    try {
      // Rather than count the sections in a pass of its own, which the
      // leader's pass makes again, the writer indexes the text's second half
      // while the leader indexes the first. The count is known once the
      // leader has come to the tail's start, before it takes the tail's
      // entries into its index.
      const auto splitTail = [&](const TSectionFeed::TProgress& Start) {
        std::optional<std::uint64_t> count;
        if (!Layout.SplitPass) return count;
        count = tail.emplace(Input, std::numeric_limits<std::int32_t>::max(), kTailBuffer)
                    .IndexTail(feed, Start.Offset, chunkBytes);
        if (!count) return count;
        const std::optional<std::uint64_t> head = feed.AwaitHeadCount();
        return std::optional<std::uint64_t>(head ? *head + *count : feed.AwaitEnd());
      };
      TEarlyHeading heading;
      heading.Write(InputPath, Out, feed, follower, placed != nullptr, Input.Size(), splitTail);
      WriteSections(follower, Out, chunks ? &share : nullptr);
      const std::uint64_t count = feed.AwaitEnd();
      share.Finish();
      anew = heading.Settle(count, placed.get(), follower);
    } catch (...) {
      feed.DeclineSplit();
      feed.AwaitEnd();
      share.Settle();
      throw;
    }
  }
  placed.reset();
  if (anew) {
    Out.StartOver();
    WriteReport(follower, InputPath, Out);
  }
  Out.Commit();
}

// A report that cannot be created or written does not stop the conversion:
// the writer keeps the failure and drops the rest, and the input is read to
// its end, so that a malformed row anywhere is reported before the failure
// to save, which Commit raises.
void Convert(TByteSource& Input, const std::string& InputPath, TBufferedWriter& Out,
             const TRowLayout& Layout) {
  const std::unique_ptr<TWorker> worker = Layout.Worker ? nullptr : StartWorker(Layout);
  TWorker* const second = worker ? worker.get() : Layout.Worker;
  if (second && Layout.TwoThreads) {
    return ConvertOnTwoThreads(Input, InputPath, Out, *second, Layout);
  }
  TCsvData reader(Input);
  WriteReport(reader, InputPath, Out);
  Out.Commit();
}

}  // namespace

TRowLayout RowLayoutFor(std::uint64_t InputSize) {
  constexpr std::uint64_t kTwoThreadsFrom = std::uint64_t{4} << 20;
  return TRowLayout{.TwoThreads = InputSize >= kTwoThreadsFrom && ConversionThreads() >= 2};
}

TConvertOutcome ConvertFileWithSectionsToFormattedFile(const std::string& InputPath,
                                                       const std::string& OutputPath) {
  return Guarded(InputPath, [&] {
    TInputFile input(InputPath);
    TAtomicFileWriter out(OutputPath, TReplaceOptions{.DeferFailures = true});
    Convert(input, InputPath, out, RowLayoutFor(input.Size()));
  });
}

TConvertOutcome ConvertSectionsToReport(TByteSource& Input, const std::string& InputPath,
                                        TBufferedWriter& Out) {
  return ConvertSectionsToReport(Input, InputPath, Out, RowLayoutFor(Input.Size()));
}

TConvertOutcome ConvertSectionsToReport(TByteSource& Input, const std::string& InputPath,
                                        TBufferedWriter& Out, const TRowLayout& Layout) {
  return Guarded(InputPath, [&] { Convert(Input, InputPath, Out, Layout); });
}

}  // namespace quorvix
