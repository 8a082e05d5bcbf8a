// File services: the existence test, the report-path rule, reading a whole
// file, and a writer that replaces a file atomically through a temporary file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "CharSet.h"

namespace quorvix {

// True when Path names an existing entry that is not a directory. No wildcard
// matching and no time-stamp window.
bool FileExists(const std::string& Path);
bool DirectoryExists(const std::string& Path);

// Replaces the extension of Path by Extension. The extension starts at the last
// dot that comes after every path separator ('\\', ':' and '/'); without one,
// Extension is appended. Path is read character by character, in the system's
// code page or, when IsLeadByte is given, in the one it describes.
std::string ChangeFileExt(std::string_view Path, std::string_view Extension);
std::string ChangeFileExt(std::string_view Path, std::string_view Extension,
                          TLeadByteTest IsLeadByte);

// A file's whole content in one block, filled straight from the file without
// being cleared first, so that a large input costs one copy.
struct TFileContent {
  std::unique_ptr<char[]> Data;
  std::size_t Size = 0;
  std::size_t Capacity = 0;

  std::string_view View() const { return std::string_view(Data.get(), Size); }
  // Makes room for at least Extra more bytes after Size, keeping the content.
  void Reserve(std::size_t Extra);
};

// The whole content of the file. Raises EInOutError naming the file and the
// system's reason.
TFileContent ReadFileContent(const std::string& Path);

// Writes a new file next to Path and, on Commit, flushes it to disk and renames
// it over Path. Until Commit succeeds Path is untouched; a writer destroyed
// without a successful Commit removes its temporary file. Write and Commit raise
// EInOutError naming the file and the reason.
class TAtomicFileWriter {
 public:
  explicit TAtomicFileWriter(std::string Path);
  ~TAtomicFileWriter() noexcept;
  TAtomicFileWriter(const TAtomicFileWriter&) = delete;
  TAtomicFileWriter& operator=(const TAtomicFileWriter&) = delete;

  void Write(std::string_view Bytes);
  // Room for N more bytes at the end of the write buffer, flushing it first
  // when they do not fit and growing it when N is larger than the buffer. The
  // bytes put there are written once Advance counts them.
  char* Reserve(std::size_t N) {
    if (Capacity_ - Used_ < N) MakeRoom(N);
    return Buffer_.get() + Used_;
  }
  void Advance(std::size_t N) noexcept { Used_ += N; }
  void Commit();

 private:
  void Flush();
  void MakeRoom(std::size_t N);
  void WriteRaw(std::string_view Bytes);
  void CloseHandle() noexcept;
  [[noreturn]] void Fail(const std::string& What, int ErrorCode);

  std::string Path_;
  std::string TempPath_;
  std::intptr_t Handle_ = -1;
  bool Committed_ = false;
  std::uint64_t Written_ = 0;        // bytes written to the file so far
  std::uint64_t WritebackFrom_ = 0;  // where the last writeback request ended
  std::unique_ptr<char[]> Buffer_;
  std::size_t Used_ = 0;
  std::size_t Capacity_ = 0;
};

}  // namespace quorvix
