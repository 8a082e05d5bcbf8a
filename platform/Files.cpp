#include "Files.h"

#include <cstring>

#include "SysUtils.h"

namespace quorvix {

std::string ChangeFileExt(std::string_view Path, std::string_view Extension) {
  const std::size_t last = Path.find_last_of(".\\:/");
  std::string result;
  if (last != std::string_view::npos && Path[last] == '.') {
    result.assign(Path.substr(0, last));
  } else {
    result.assign(Path);
  }
  result.append(Extension);
  return result;
}

namespace {

// Writes are gathered into blocks of this size before they reach the file.
constexpr std::size_t kWriteBlock = 1 << 20;

}  // namespace

void TAtomicFileWriter::Write(std::string_view Bytes) {
  if (Bytes.empty()) return;
  if (Capacity_ - Used_ >= Bytes.size()) {
    std::memcpy(Buffer_.get() + Used_, Bytes.data(), Bytes.size());
    Used_ += Bytes.size();
    return;
  }
  Flush();
  if (Bytes.size() >= kWriteBlock) {
    WriteRaw(Bytes);
    return;
  }
  MakeRoom(Bytes.size());
  std::memcpy(Buffer_.get(), Bytes.data(), Bytes.size());
  Used_ = Bytes.size();
}

void TAtomicFileWriter::MakeRoom(std::size_t N) {
  Flush();
  if (N > Capacity_ || Capacity_ < kWriteBlock) {
    Capacity_ = N > kWriteBlock ? N : kWriteBlock;
    Buffer_.reset(new char[Capacity_]);
  }
}

// Every failure path of either system: the temporary file and the handles are
// released, then the error names what failed and the system's reason.
void TAtomicFileWriter::Fail(const std::string& What, int ErrorCode) {
  Release();
  throw EInOutError(What + ": " + SystemErrorText(ErrorCode));
}

void TAtomicFileWriter::Flush() {
  if (Used_ == 0) return;
  WriteRaw(std::string_view(Buffer_.get(), Used_));
  Used_ = 0;
}

}  // namespace quorvix
