#include "Files.h"

#include <cstring>
#include <stdexcept>

#include "SysUtils.h"

namespace quorvix {

std::string ChangeFileExt(std::string_view Path, std::string_view Extension,
                          TLeadByteTest IsLeadByte) {
  // Walks the path by characters: the second byte of a double-byte character
  // is neither a dot nor a separator, whatever its value.
  std::size_t dot = std::string_view::npos;
  for (std::size_t i = 0; i < Path.size(); ++i) {
    const char c = Path[i];
    if (c == '.') {
      dot = i;
    } else if (c == '\\' || c == ':' || c == '/') {
      dot = std::string_view::npos;
    } else if (IsLeadByte != nullptr && IsLeadByte(static_cast<unsigned char>(c))) {
      ++i;
    }
  }
  std::string result(Path.substr(0, dot));
  result.append(Extension);
  return result;
}

std::string ChangeFileExt(std::string_view Path, std::string_view Extension) {
  return ChangeFileExt(Path, Extension, SystemLeadByteTest());
}

// Only a regular file has an end that a reader can rely on: a named pipe may
// never deliver a byte and a device may never stop delivering them.
std::string KindWording(TFileKind Kind) {
  switch (Kind) {
    case TFileKind::Regular:
      return std::string();
    case TFileKind::Directory:
      return "a directory";
    case TFileKind::NamedPipe:
      return "a named pipe, not a regular file";
    case TFileKind::CharacterDevice:
      return "a character device, not a regular file";
    case TFileKind::BlockDevice:
      return "a block device, not a regular file";
    case TFileKind::Socket:
      return "a socket, not a regular file";
    case TFileKind::Other:
      break;
  }
  return "not a regular file";
}

std::string KindProblem(TFileKind Kind) {
  return Kind == TFileKind::Regular ? std::string() : "it is " + KindWording(Kind);
}

namespace {

// Writes are gathered into blocks of this size before they reach the file.
constexpr std::size_t kWriteBlock = 1 << 20;

}  // namespace

// Write's bytes that do not fit in the block.
void TBufferedWriter::WriteOn(std::string_view Bytes) {
  Flush();
  if (Bytes.size() >= kWriteBlock) {
    HandOn(Bytes);
    return;
  }
  MakeRoom(Bytes.size());
  std::memcpy(Buffer_.get(), Bytes.data(), Bytes.size());
  Used_ = Bytes.size();
}

void TBufferedWriter::MakeRoom(std::size_t N) {
  Flush();
  if (N > Capacity_ || Capacity_ < kWriteBlock) {
    Capacity_ = N > kWriteBlock ? N : kWriteBlock;
    Buffer_.reset(new char[Capacity_]);
  }
}

void TBufferedWriter::Flush() {
  if (Used_ == 0) return;
  const std::size_t n = Used_;
  Used_ = 0;
  HandOn(std::string_view(Buffer_.get(), n));
}

void TBufferedWriter::HandOn(std::string_view Bytes) {
  Put(Bytes);
  HandedOn_ += Bytes.size();
}

void TBufferedWriter::Skip(std::uint64_t N) {
  Flush();
  PutRoom(N);
  HandedOn_ += N;
}

void TBufferedWriter::PutRoom(std::uint64_t) {
  throw std::logic_error("this writer cannot leave room for a placed writer");
}

TAtomicFileWriter::TAtomicFileWriter(std::string Path, TReplaceOptions Options)
    : Path_(std::move(Path)), DeferFailures_(Options.DeferFailures) {
  try {
    Open(Options);
  } catch (const EInOutError& e) {
    if (!DeferFailures_) throw;
    Keep(e.Message());
  }
}

void TAtomicFileWriter::Keep(std::string Message) noexcept {
  Release();
  Failure_ = std::move(Message);
}

// Every failure path of either system: the temporary file and the handles are
// released, then the error names what failed and the system's reason.
void TAtomicFileWriter::Fail(const std::string& What, int ErrorCode, const std::string& Note) {
  Release();
  throw EInOutError(What + ": " + SystemErrorText(ErrorCode) + Note);
}

void TAtomicFileWriter::Commit() {
  Flush();
  if (Failed()) throw EInOutError(Failure_);
  CommitFile();
}

// After a kept failure the bytes are dropped; the buffer stays in use, so
// that writing on costs no more than before.
void TAtomicFileWriter::Put(std::string_view Bytes) {
  if (Failed()) return;
  try {
    WriteRaw(Bytes);
  } catch (const EInOutError& e) {
    if (!DeferFailures_) throw;
    Keep(e.Message());
  }
}

void TAtomicFileWriter::PutRoom(std::uint64_t N) {
  if (!Failed()) Written_ += N;
}

void TAtomicFileWriter::StartOver() {
  Restart();
  if (Failed()) return;
  try {
    TruncateRaw();
  } catch (const EInOutError& e) {
    if (!DeferFailures_) throw;
    Keep(e.Message());
  }
  Written_ = 0;
}

}  // namespace quorvix
