// The section reader and the conversion of a section file into its formatted
// report.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Classes.h"
#include "Files.h"
#include "InputFile.h"
#include "LineReader.h"
#include "SectionIndex.h"
#include "Thread.h"

namespace quorvix {

// Whether a conversion runs on two threads (see ConvertSectionsToReport).
struct TRowLayout {
  bool TwoThreads = false;
  // On two threads, the input bytes of a section's rows between the places
  // where its writing may be split between the threads, once the second has
  // ended its pass; 0 for none.
  std::uint64_t ChunkBytes = std::uint64_t{512} * 1024;
  // For the tests, whose sections are small: the second thread writes every
  // other chunk of a section (the odd ones), the writer waiting for it to
  // take each, and the writer the others.
  bool AlternateChunks = false;
  // On two threads, the least input between the second thread's hand-overs
  // of the sections it has measured, each at an empty line; the tests' small
  // inputs take 1, a hand-over at every empty line.
  std::uint64_t HandOverBytes = std::uint64_t{256} * 1024;
  // On two threads, when the heading's count is in doubt (TEarlyHeading):
  // the writer indexes the second half of the text while the other thread
  // indexes the first, rather than counting the sections alone first. Off
  // for the tests of that count.
  bool SplitPass = true;
  // For the tests, whose small inputs the other thread's pass reads to the
  // end before the writer can offer to take a part: that pass waits at its
  // first hand-over for the writer's word, an offer or none.
  bool HoldForSplit = false;
  // The second thread: the conversion starts one when TwoThreads and none is
  // given; a caller that converts many inputs (the fuzz target) gives its
  // own, which one conversion at a time uses.
  TWorker* Worker = nullptr;
};

// Sections handed over from one reader's pass over the text, on one thread,
// to a reader that walks them on another (TCsvData::Lead and Follow).
class TSectionFeed;

// Reads the sections of a section file from a byte source, which is borrowed:
// it must outlive the reader. The source is read in passes through one line
// reader's buffer and never held whole: one pass over the text finds the sections and
// measures them, and every selection and every walk over a section's rows
// reads the section again. A section whose bytes differ from those the first
// pass saw raises EInputChanged.
class TCsvData {
 public:
  // CountLimit is the largest section, column and row count that can be
  // reported; a larger one fails instead of wrapping. BufferSize is the line
  // reader's (see TLineReader): the most one read takes, and the buffer's
  // first size unless the source is smaller; only a longer line grows it.
  explicit TCsvData(TByteSource& Source,
                    std::int64_t CountLimit = std::numeric_limits<std::int32_t>::max(),
                    std::size_t BufferSize = 1 << 20);
  ~TCsvData();
  TCsvData(const TCsvData&) = delete;
  TCsvData& operator=(const TCsvData&) = delete;

  // Two readers of one source, on two threads, which may both read it at
  // once: the leader's pass over the text hands the sections it has measured
  // over to Feed at an empty line, HandOverBytes of input or more after the
  // last time. The follower reads the leader's index entries as Feed hands
  // them over, waiting for what is not there yet; it selects only the
  // sections that SectionName gave. Set before the first use; Feed and the
  // leader must outlive the follower.
  // The leader marks, in each section, the rows where a chunk of about
  // ChunkBytes of input starts (see ChunkCount), when ChunkBytes is not 0.
  void Lead(TSectionFeed& Feed, std::uint64_t ChunkBytes, std::uint64_t HandOverBytes) {
    Feed_ = &Feed;
    ChunkBytes_ = ChunkBytes;
    HandOverBytes_ = HandOverBytes;
  }
  void Follow(TSectionFeed& Feed) {
    Feed_ = &Feed;
    Follows_ = true;
  }
  // Settle runs before the bad-row line is printed, and may raise the
  // failure that comes before it: that of another thread's part of the
  // conversion, say.
  void BeforeVerdict(std::function<void()> Settle) { Settle_ = std::move(Settle); }

  // Builds the section index on first use (a follower: waits for the end of
  // the leader's pass and raises its failure).
  std::int32_t SectionCount();
  // Whether section Index is in the index: for a follower, without waiting
  // for more than the sections up to it.
  bool HasSection(std::int32_t Index);
  // The sections counted in a quick pass over the text, which finds only the
  // section lines and the empty lines: for a follower, which has no count
  // before the leader's pass ends.
  std::uint64_t CountSections();
  // For a reader of its own beside a leader and a follower, when the
  // follower would count: indexes the text from a place past the middle of
  // what the leader's pass, now at From, has not read yet, for the leader
  // to take on when it comes there (TSectionFeed::ProposeSplit). None where
  // no such place is near (an empty line after a line that is no section
  // line, where the pass's state is known) or the leader's pass has ended;
  // else the count of the sections from there, which the leader's count
  // includes if it takes them. The reader must outlive the leader's entries.
  std::optional<std::uint64_t> IndexTail(TSectionFeed& Feed, std::uint64_t From,
                                         std::uint64_t ChunkBytes);
  // Raises ERangeError where HasSection is false.
  const std::string& SectionName(std::int32_t Index);

  // Selects the first section in the file whose section line carries Name and
  // makes its row 0 current. An unknown name ends in Abort; a malformed row 0
  // prints the bad-row line and ends in Abort.
  void SelectSection(const std::string& Name);
  // Selects section Index like SelectSection, its row 0 not read: for a
  // walk that starts at a chunk (SeekChunk).
  void SelectChunks(std::int32_t Index);
  // SelectSection for a caller that walks the rows from row 0 itself
  // (RowsAhead): row 0 is read only where the pass over the text found a
  // malformed row, so that the selection reports what SelectSection would.
  void SelectForWalk(const std::string& Name);

  // The selected section's rows in chunks, for two threads to walk apart,
  // each checked on its own against the pass over the text: a leader's
  // chunks, or those a follower took from it; else one chunk. Chunk Chunk
  // starts at data row ChunkStart(Chunk) and ends before ChunkEnd(Chunk).
  std::size_t ChunkCount() const { return Selected_->MarkCount() + 1; }
  std::int32_t ChunkStart(std::size_t Chunk) const {
    return Chunk == 0 ? 0 : static_cast<std::int32_t>(Selected_->Mark(Chunk - 1).Row);
  }
  std::int32_t ChunkEnd(std::size_t Chunk) const {
    return Chunk + 1 < ChunkCount() ? ChunkStart(Chunk + 1) : RowCount_;
  }
  // Moves the walk to the start of chunk Chunk; the next row read is its
  // first.
  void SeekChunk(std::size_t Chunk);

  const std::string& CurrentSection() const { return CurrentSection_; }
  std::int32_t ColumnCount() const { return ColumnCount_; }
  std::int32_t RowCount() const { return RowCount_; }
  // Header cell Index, undecoded; EStringListError outside the header.
  std::string_view ColumnName(std::int32_t Index) const;

  // Makes data row Index current, reading and splitting it unless it is
  // current already. Raises ERangeError for an index outside the rows.
  // Walking the rows in order reads each once; going back reads the section
  // again from its first row.
  void SetPosition(std::int32_t Index);
  // Decoded cell Index of the current row; EStringListError outside the row.
  // The row's cells are decoded on the first call for it.
  std::string_view Value(std::int32_t Index);

  // Row Index as it stands in the file and its cells, Count (ColumnCount) of
  // them, split from Line. Valid until the next call on the reader.
  struct TRowCells {
    std::string_view Line;
    const TFieldSpan* Cells;
    std::size_t Count;
  };
  // Makes data row Index current like SetPosition, with the same range check
  // and the same failure for a malformed row.
  TRowCells RowCells(std::int32_t Index);
  // Row Index's line as it stands in the file, read as RowCells reads it but
  // not split, for a walk that splits and checks its rows elsewhere. The row
  // becomes the current one, without values until SetPosition or RowCells
  // splits it. Valid until the next call on the reader.
  std::string_view RowLine(std::int32_t Index);
  // The cells of the line RowLine gave last, split into the reader's own
  // spans: for a row too long to copy. Valid until the next call on the
  // reader.
  TRowCells SplitRowLine();
  // For a walk over the rows in order that reads lines itself: the bytes in
  // the buffer from the line of row First on, and how many of the rows from
  // there, up to End, it may take as they stand: up to the end of a chunk
  // or of the section, where SkipRows compares the walk as RowLine does;
  // none unless the walk reads row First next.
  struct TRowsAhead {
    std::string_view Text;
    std::int32_t Rows;
  };
  TRowsAhead RowsAhead(std::int32_t First, std::int32_t End);
  // Passes by the first Rows rows of RowsAhead, Bytes bytes with their line
  // ends, each as RowLine would have read it, with the same comparison at
  // their end; the last becomes the current row. A line longer than any the
  // pass over the text saw is not one of them.
  void SkipRows(std::size_t Bytes, std::int32_t Rows);
  std::uint64_t LongestLine() const { return LongestLine_; }

  // The selected section as the pass over the text measured it: per column the
  // longest of its header cell and its values as decoded, with kNotDigits set
  // unless every value is digits only; and its first row with another cell
  // count than the header, or -1.
  static constexpr std::uint64_t kNotDigits = std::uint64_t{1} << 63;
  struct TMeasures {
    std::span<const std::uint64_t> Columns;
    std::int64_t BadRow = -1;
  };
  TMeasures Measures() const;
  // Reports the malformed row that Measures names, as a walk that reaches it
  // does (the bad-row line, then Abort); a row that is no longer malformed
  // fails as changed. Does nothing for a section without one.
  void ReportBadRow();

  // Raises EInputChanged "input 'NAME' changed during the conversion": for
  // the reader's own checks, and for a user that finds a row differing from
  // an earlier walk over it.
  [[noreturn]] QUORVIX_RARE void Changed() const;

 private:
  // The tests' view of the lazy decoding (tests/support/CsvDataProbe.h).
  friend struct TCsvDataProbe;

  friend class TSectionFeed;

  void ReadSections();
  struct TIndexPass;
  // The pass's lines from Offset to the end of the text, or a leader's up to
  // the place where the other thread's pass took over: true then.
  bool IndexFrom(std::uint64_t Offset, TIndexPass& Pass);
  // At the end of an empty line, for a leader: whether the other thread's
  // pass takes over here, which the feed is told.
  bool TakeOverHere(const TIndexPass& Pass);
  // The other thread's sections after Lines lines, into the index.
  void TakeTail(TCsvData& Tail, std::uint64_t Lines);
  // Where the text from At on has an empty line after a line that is no
  // section line, before Before: the offset after it, or 0.
  std::uint64_t FindTakeOver(std::uint64_t At, std::uint64_t Before);
  // The leader's sections indexed since the last call, to its feed, with
  // the end of the pass when Ended.
  void HandOver(bool Ended);
  // The follower's index up to section Index, from its feed.
  void TakeSections(std::int32_t Index);
  // The pass's steps, one line each.
  void CloseRuns(TIndexPass& Pass, std::uint64_t End);
  // TCells: the cell decoder, chosen once for the pass (WithMimeCells).
  template <typename TCells>
  void MeasureLine(TIndexPass& Pass, std::string_view Line);
  void IndexSectionLine(TIndexPass& Pass, std::string_view Line);
  void MeasureHeader(TExtent& Section, std::string_view Line, bool Plain);
  template <typename TCells>
  void AddRow(TIndexPass& Pass, std::string_view Line);
  template <typename TCells>
  void TakeRows(TIndexPass& Pass);
  struct TOpenRun;
  void MarkChunk(const TOpenRun& Run, const TIndexPass& Pass);
  void SelectHeader(const std::string& Name);
  void AimAtMark(std::size_t Mark);
  void CheckWalk();
  TByteSums WalkSums();
  // Starts the walk over the selected section's rows at chunk Chunk.
  void StartWalk(std::size_t Chunk);
  // Reads on to the end of chunk Chunk of the selected section, from where
  // the walk stands (its start).
  void WalkTo(std::size_t Chunk);
  void CheckPosition(std::int32_t Index) const;
  void CheckCount(std::uint64_t Count, const char* What, bool InSection) const;
  void PutValuesBy();
  void ReadHeader(const TExtent& Section);
  bool SplitHeaderRow(std::string_view Line);
  void TakeHeaderText(std::string_view Line);
  std::string_view ReadRowLine(std::int32_t Index);
  void LoadRow();
  void ConfirmSection();
  void DecodeValues();

  TByteSource& Source_;
  TLineReader Lines_;
  std::int64_t CountLimit_;

  // The index: every name's first section line (wherever it stands), and the
  // sections in file order as its entries. A follower has no index of its
  // own: it takes the leader's entries as they are handed over.
  TSectionIndex Index_;
  std::vector<TIndexedSection*> Sections_;
  TSectionFeed* Feed_ = nullptr;
  bool Follows_ = false;
  std::uint64_t ChunkBytes_ = 0;
  std::function<void()> Settle_;
  std::uint64_t HandOverBytes_ = 0;
  std::size_t Handed_ = 0;      // the leader's sections handed over
  std::uint64_t HandedAt_ = 0;  // where the pass stood then
  // The index entry that SectionName gave last: selecting that name, the
  // usual call, needs no search.
  std::int32_t LastNamed_ = -1;
  bool SectionsRead_ = false;
  std::uint64_t LongestLine_ = 0;

  std::string CurrentSection_;
  const TExtent* Selected_ = nullptr;
  std::int32_t ColumnCount_ = 0;
  std::int32_t RowCount_ = 0;
  std::int32_t Position_ = 0;
  // The header cells' texts, each followed by one byte, and where each
  // ends: the header row itself where its cells are its spans.
  std::string HeaderText_;
  std::vector<std::size_t> HeaderEnds_;

  // The walk over the rows: the row the line reader gives next, the sums of
  // the header row, and those of the section's lines before the line
  // reader's range (WalkSums: up to where the walk stands).
  std::int64_t NextRow_ = -1;
  TByteSums HeaderSums_;
  TByteSums WalkSums_;
  // The next mark the walk checks, and its row (none: the largest).
  std::size_t NextMark_ = 0;
  std::uint64_t NextMarkRow_ = UINT64_MAX;

  // The current row: its line, its cells, and its values when decoded (or the
  // undecoded fields of a malformed row).
  bool RowLoaded_ = false;
  std::string_view RowLine_;
  TFieldSpans Spans_;
  bool ValuesDecoded_ = false;

  std::string Scratch_;
  std::string ValueText_;
  std::vector<std::size_t> ValueEnds_;
};

struct TConvertOutcome {
  bool Succeeded = true;
  std::string Error;  // what went wrong and where, when not Succeeded
};

// Converts the section file InputPath into its formatted report at OutputPath.
// Catches every failure; an existing report is replaced only on success. The
// whole input is read before a failure to create or write the report is
// reported, so a malformed row (its line printed) comes first wherever it is.
TConvertOutcome ConvertFileWithSectionsToFormattedFile(const std::string& InputPath,
                                                       const std::string& OutputPath);
// The same over an opened source into any writer, which the conversion commits
// on success; InputPath is the name the report shows. The seam of the fuzz
// target fuzz/ConvertFuzz.cpp, whose reports never touch a disk, and of the
// conversion tests that feed a source of their own.
TConvertOutcome ConvertSectionsToReport(TByteSource& Input, const std::string& InputPath,
                                        TBufferedWriter& Out);

// Two threads where the process may use two processors and the input is large
// enough (4 MiB) to gain from them.
TRowLayout RowLayoutFor(std::uint64_t InputSize);
// ConvertSectionsToReport with the threads chosen: the seam of the tests that
// run small inputs on one thread and on two.
TConvertOutcome ConvertSectionsToReport(TByteSource& Input, const std::string& InputPath,
                                        TBufferedWriter& Out, const TRowLayout& Layout);

}  // namespace quorvix
