// File services: the existence test, the report-path rule, and the one way
// this program replaces a file: atomically, through a temporary file that no
// interruption leaves behind. (Input is read through InputFile.h.)
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "CharSet.h"
#include "Thread.h"

namespace quorvix {

// True when Path names an existing entry that is not a directory. No wildcard
// matching and no time-stamp window.
bool FileExists(const std::string& Path);
bool DirectoryExists(const std::string& Path);

// Why Path cannot be taken as a file to read: empty for a regular file (after
// following links), "no such file" when nothing is there, what it is instead
// ("it is a directory", "it is a named pipe, ..."), otherwise the system's
// reason (a loop of links, a folder without search permission ...).
std::string FileProblem(const std::string& Path);
// The same for a file opened for reading; Handle is a descriptor or a HANDLE.
std::string OpenedFileProblem(std::intptr_t Handle);

// What a file is, as far as reading it to its end goes.
enum class TFileKind { Regular, Directory, NamedPipe, CharacterDevice, BlockDevice, Socket, Other };
// What a file of Kind is instead of a regular one, the one wording of every
// message: "a directory", "a named pipe, not a regular file", ...; empty for a
// regular file.
std::string KindWording(TFileKind Kind);
// Empty for a regular file, else what it is instead, as FileProblem says it:
// "it is " and its KindWording.
std::string KindProblem(TFileKind Kind);

// Temporary files are named this prefix, a few characters of their own and
// this suffix, on every system.
inline constexpr std::string_view kTemporaryNamePrefix = ".quorvix-";
inline constexpr std::string_view kTemporaryNameSuffix = ".tmp";

// Replaces the extension of Path by Extension. The extension starts at the last
// dot that comes after every path separator ('\\', ':' and '/'); without one,
// Extension is appended. Path is read character by character, in the system's
// code page or, when IsLeadByte is given, in the one it describes.
std::string ChangeFileExt(std::string_view Path, std::string_view Extension);
std::string ChangeFileExt(std::string_view Path, std::string_view Extension,
                          TLeadByteTest IsLeadByte);

// How a replacement treats the new file.
struct TReplaceOptions {
  // The new file's permission bits; negative: those of the regular file being
  // replaced (never set-uid, set-gid or sticky), or for a new file the usual
  // mode of a new file.
  int Mode = -1;
  // Keep the first failure to create or write the file instead of raising
  // it: the temporary file goes at once, later writes are dropped, and Commit
  // raises that failure. A caller that must finish reading its input before
  // it reports a failure to save keeps its one path through the writer.
  bool DeferFailures = false;
};

// Writes bytes at given places of the output of a TBufferedWriter, in the
// room that writer skipped (TBufferedWriter::Skip): for a second thread that
// makes part of the output while the writer writes on. It has its own handle
// of the output, so it may be used on that thread at any time until the
// writer commits, and must be destroyed before.
class TPlacedWriter {
 public:
  TPlacedWriter() = default;
  TPlacedWriter(const TPlacedWriter&) = delete;
  TPlacedWriter& operator=(const TPlacedWriter&) = delete;
  virtual ~TPlacedWriter() = default;
  // Writes Bytes at Offset from the output's start; raises EInOutError
  // naming the file and the reason.
  virtual void PutAt(std::uint64_t Offset, std::string_view Bytes) = 0;
};

// Gathers what is written in one reused block and hands it on in large
// pieces; where the pieces go is the derived writer's business. Reserve and
// Advance let a caller format straight into the block.
class TBufferedWriter {
 public:
  TBufferedWriter(const TBufferedWriter&) = delete;
  TBufferedWriter& operator=(const TBufferedWriter&) = delete;

  // Inline where the bytes fit: the report's frames are written a few
  // bytes at a time.
  void Write(std::string_view Bytes) {
    if (Bytes.size() <= Capacity_ - Used_) {
      if (!Bytes.empty()) std::memcpy(Buffer_.get() + Used_, Bytes.data(), Bytes.size());
      Used_ += Bytes.size();
      return;
    }
    WriteOn(Bytes);
  }
  // Room for N more bytes at the end of the block, handing the block on first
  // when they do not fit and growing it when N is larger than the block. The
  // bytes put there are written once Advance counts them.
  char* Reserve(std::size_t N) {
    if (Capacity_ - Used_ < N) MakeRoom(N);
    return Buffer_.get() + Used_;
  }
  void Advance(std::size_t N) noexcept { Used_ += N; }
  // The room left in the block after Reserve, before it is handed on.
  std::size_t Room() const noexcept { return Capacity_ - Used_; }
  // Where the next byte written goes: the bytes written so far, the room
  // skipped included.
  std::uint64_t Position() const noexcept { return HandedOn_ + Used_; }
  // A writer that fills the room skipped from another thread, or null where
  // this writer has none; then Skip must not be called.
  virtual std::unique_ptr<TPlacedWriter> Placed() { return nullptr; }
  // Leaves room for N bytes, which a placed writer fills.
  void Skip(std::uint64_t N);
  // Drops everything written so far, the room skipped included: the output
  // is empty again, for a writer that has to write it anew. No placed writer
  // may write meanwhile; the bytes they placed go too.
  virtual void StartOver() = 0;
  // Hands on what is gathered and finishes the output.
  virtual void Commit() = 0;

 protected:
  TBufferedWriter() = default;
  ~TBufferedWriter() = default;
  void Flush();
  // Drops what is gathered and counts from 0 again, for a writer whose
  // output starts over.
  void Restart() noexcept {
    Used_ = 0;
    HandedOn_ = 0;
  }
  // Receives the gathered bytes, in order.
  virtual void Put(std::string_view Bytes) = 0;
  // Leaves room for N bytes after those received (for writers with Placed).
  virtual void PutRoom(std::uint64_t N);

 private:
  void MakeRoom(std::size_t N);
  void WriteOn(std::string_view Bytes);
  void HandOn(std::string_view Bytes);

  std::unique_ptr<char[]> Buffer_;
  std::size_t Used_ = 0;
  std::size_t Capacity_ = 0;
  std::uint64_t HandedOn_ = 0;  // bytes received by Put and PutRoom
};

// Writes a new file next to Path and, on Commit, flushes it to disk, renames
// it over Path and flushes the folder, so that the rename survives a crash.
// On Linux a large file is flushed behind the writing too, every 8 MiB on a
// thread of the writer's own, and a failure there fails Commit.
// Until the rename Path is untouched; a writer destroyed without a successful
// Commit leaves no temporary file, and neither does an interrupted process
// (see RemovePendingTemporaryFiles). A killed one may: on Linux only in the
// instant between naming and renaming the file (elsewhere, or where the file
// system has no files without a name, for as long as the file is written); a
// later writer in that folder removes it. A file at Path that the user may not
// write is refused, not replaced, and so is every write in a folder where
// names may be added but not removed (append-only). A symbolic link at Path is
// itself replaced, its target untouched. The temporary file never follows a
// link planted in its place and its name is short, whatever Path's length. No
// lock is taken on the folder, so a lock another process holds there never
// holds up a writer. Write and Commit raise EInOutError naming the file and
// the reason (and a temporary file that could not be removed); with
// DeferFailures only Commit does. A failure to flush the folder fails Commit
// too, although the new file is then in place.
class TAtomicFileWriter final : public TBufferedWriter {
 public:
  explicit TAtomicFileWriter(std::string Path, TReplaceOptions Options = {});
  ~TAtomicFileWriter() noexcept;

  void StartOver() override;
  void Commit() override;
  // Whether a deferred failure has turned the writer into one that drops
  // what it is given.
  bool Failed() const noexcept { return !Failure_.empty(); }
  // Null once failed.
  std::unique_ptr<TPlacedWriter> Placed() override;

 private:
  // The system's part: creating the temporary file, writing to it, and
  // renaming it over Path.
  void Open(TReplaceOptions Options);
  void CommitFile();
  // Keeps the failure Message and drops the file, for DeferFailures.
  void Keep(std::string Message) noexcept;
  void Put(std::string_view Bytes) override;
  void PutRoom(std::uint64_t N) override;
  void WriteRaw(std::string_view Bytes);
  // Cuts the file to nothing.
  void TruncateRaw();
  // Where the system has it, a thread of the writer's own flushes the file
  // to the disk beside the writing, a step at a time; AwaitFlush waits for
  // the flush in hand and gives the first failure of one (an error code).
  void FlushBehind() noexcept;
  int AwaitFlush() noexcept;
  void CloseHandle() noexcept;
  // Closes everything and removes the temporary file unless committed.
  void Release() noexcept;
  // Note, when given, follows the system's reason.
  [[noreturn]] void Fail(const std::string& What, int ErrorCode, const std::string& Note = {});

  std::string Path_;
  std::string TempName_;  // the temporary file's name while it has one
  std::intptr_t Handle_ = -1;
  std::intptr_t Dir_ = -1;  // the folder's handle, where the system has one
  int Slot_ = -1;           // its entry among the pending temporary files
  bool DeferFailures_ = false;
  std::string Failure_;        // the kept failure, empty while there is none
  std::uint64_t Written_ = 0;  // bytes written to the file so far
  // The flushing thread (FlushBehind), where the last flush asked for
  // ended, and the first failure of one.
  std::unique_ptr<TWorker> Flusher_;
  std::uint64_t FlushedTo_ = 0;
  int FlushError_ = 0;
};

// Removes the temporary files of every writer not yet committed, for the
// handlers of interruptions (ProcessSettings.h): async-signal-safe on POSIX
// systems; on Windows, safe from the console control thread, and no writer
// commits afterwards.
void RemovePendingTemporaryFiles() noexcept;

}  // namespace quorvix
