#include "Files.h"

#include <cstring>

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

void TFileContent::Reserve(std::size_t Extra) {
  if (Capacity - Size >= Extra) return;
  std::size_t capacity = Capacity < 65536 ? 65536 : Capacity * 2;
  if (capacity - Size < Extra) capacity = Size + Extra;
  std::unique_ptr<char[]> grown(new char[capacity]);
  if (Size > 0) std::memcpy(grown.get(), Data.get(), Size);
  Data = std::move(grown);
  Capacity = capacity;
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

void TAtomicFileWriter::Flush() {
  if (Used_ == 0) return;
  WriteRaw(std::string_view(Buffer_.get(), Used_));
  Used_ = 0;
}

}  // namespace quorvix
