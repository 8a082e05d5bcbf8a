#include <windows.h>

#include <atomic>
#include <cstdio>

#include "Files.h"
#include "SysUtils.h"

namespace quorvix {

namespace {

// ReadFile and WriteFile take a 32-bit count; stay well below it.
constexpr DWORD kMaxChunk = 1u << 30;

std::string ErrorText(DWORD code) {
  char* text = nullptr;
  const DWORD n = ::FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
  std::string result;
  if (n != 0 && text != nullptr) result.assign(text, n);
  if (text != nullptr) ::LocalFree(text);
  while (!result.empty() && (result.back() == '\r' || result.back() == '\n' ||
                             result.back() == '.' || result.back() == ' ')) {
    result.pop_back();
  }
  if (result.empty()) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "system error %lu", static_cast<unsigned long>(code));
    result = buf;
  }
  return result;
}

HANDLE AsHandle(std::intptr_t h) {
  return reinterpret_cast<HANDLE>(h);
}

// A path the A functions can take: no embedded NUL.
bool Usable(const std::string& path) {
  return !path.empty() && path.find('\0') == std::string::npos;
}

DWORD Attributes(const std::string& path) {
  if (!Usable(path)) return INVALID_FILE_ATTRIBUTES;
  // GetFileAttributesA takes the text literally: '*' and '?' match nothing.
  return ::GetFileAttributesA(path.c_str());
}

}  // namespace

bool FileExists(const std::string& Path) {
  const DWORD attr = Attributes(Path);
  return attr != INVALID_FILE_ATTRIBUTES && (attr & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool DirectoryExists(const std::string& Path) {
  const DWORD attr = Attributes(Path);
  return attr != INVALID_FILE_ATTRIBUTES && (attr & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

TAtomicFileWriter::TAtomicFileWriter(std::string Path) : Path_(std::move(Path)) {
  if (!Usable(Path_)) throw EInOutError("cannot create '" + Path_ + "'");
  // The temporary file sits in the report's own directory, so that the final
  // move is a rename within one volume.
  const std::size_t sep = Path_.find_last_of("\\/:");
  const std::string dir = sep == std::string::npos ? std::string() : Path_.substr(0, sep + 1);
  const std::string base = sep == std::string::npos ? Path_ : Path_.substr(sep + 1);
  static std::atomic<unsigned> counter{0};
  DWORD error = ERROR_FILE_EXISTS;
  for (int attempt = 0; attempt < 100 && error == ERROR_FILE_EXISTS; ++attempt) {
    char suffix[40];
    std::snprintf(suffix, sizeof suffix, ".%lx-%x.tmp",
                  static_cast<unsigned long>(::GetCurrentProcessId()), counter++);
    std::string candidate = dir + "." + base + suffix;
    const HANDLE h = ::CreateFileA(candidate.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                   FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      Handle_ = reinterpret_cast<std::intptr_t>(h);
      TempPath_ = std::move(candidate);
      return;
    }
    error = ::GetLastError();
  }
  throw EInOutError("cannot create '" + Path_ + "': " + ErrorText(error));
}

TAtomicFileWriter::~TAtomicFileWriter() noexcept {
  CloseHandle();
  if (!Committed_ && !TempPath_.empty()) ::DeleteFileA(TempPath_.c_str());
}

void TAtomicFileWriter::CloseHandle() noexcept {
  if (AsHandle(Handle_) != INVALID_HANDLE_VALUE) {
    ::CloseHandle(AsHandle(Handle_));
    Handle_ = reinterpret_cast<std::intptr_t>(INVALID_HANDLE_VALUE);
  }
}

void TAtomicFileWriter::Fail(const std::string& What, int ErrorCode) {
  CloseHandle();
  if (!TempPath_.empty()) {
    ::DeleteFileA(TempPath_.c_str());
    TempPath_.clear();
  }
  throw EInOutError(What + ": " + ErrorText(static_cast<DWORD>(ErrorCode)));
}

void TAtomicFileWriter::WriteRaw(std::string_view Bytes) {
  const HANDLE h = AsHandle(Handle_);
  if (h == INVALID_HANDLE_VALUE) {
    throw EInOutError("cannot write '" + Path_ + "': writer is closed");
  }
  while (!Bytes.empty()) {
    const DWORD want = Bytes.size() > kMaxChunk ? kMaxChunk : static_cast<DWORD>(Bytes.size());
    DWORD put = 0;
    if (!::WriteFile(h, Bytes.data(), want, &put, nullptr)) {
      Fail("cannot write '" + Path_ + "'", static_cast<int>(::GetLastError()));
    }
    if (put == 0) Fail("cannot write '" + Path_ + "'", ERROR_WRITE_FAULT);
    Bytes.remove_prefix(put);
  }
}

void TAtomicFileWriter::Commit() {
  Flush();
  const HANDLE h = AsHandle(Handle_);
  if (!::FlushFileBuffers(h))
    Fail("cannot write '" + Path_ + "'", static_cast<int>(::GetLastError()));
  Handle_ = reinterpret_cast<std::intptr_t>(INVALID_HANDLE_VALUE);
  if (!::CloseHandle(h)) Fail("cannot write '" + Path_ + "'", static_cast<int>(::GetLastError()));
  if (!::MoveFileExA(TempPath_.c_str(), Path_.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    Fail("cannot replace '" + Path_ + "'", static_cast<int>(::GetLastError()));
  }
  Committed_ = true;
}

}  // namespace quorvix
