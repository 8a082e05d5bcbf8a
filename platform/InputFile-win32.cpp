#include <windows.h>

#include "Files.h"
#include "InputFile.h"
#include "SysUtils.h"

namespace quorvix {

namespace {

// ReadFile takes a 32-bit count; stay well below it.
constexpr DWORD kMaxChunk = 1u << 30;

}  // namespace

TInputFile::TInputFile(std::string Path) : Path_(std::move(Path)) {
  if (Path_.empty() || Path_.find('\0') != std::string::npos) {
    throw EInOutError("cannot open '" + Path_ + "'");
  }
  const HANDLE h = ::CreateFileA(Path_.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    throw EInOutError("cannot open '" + Path_ +
                      "': " + SystemErrorText(static_cast<int>(::GetLastError())));
  }
  Handle_ = reinterpret_cast<std::intptr_t>(h);
  // Only a file on disk has an end to rely on; a pipe or a device put in the
  // file's place after it was looked at is refused here.
  const std::string problem = OpenedFileProblem(Handle_);
  if (!problem.empty()) {
    ::CloseHandle(h);
    Handle_ = -1;
    throw EInOutError("cannot open '" + Path_ + "': " + problem);
  }
  LARGE_INTEGER size;
  if (::GetFileSizeEx(h, &size) && size.QuadPart > 0) {
    Size_ = static_cast<std::uint64_t>(size.QuadPart);
  }
}

TInputFile::~TInputFile() noexcept {
  if (Handle_ != -1) ::CloseHandle(reinterpret_cast<HANDLE>(Handle_));
}

std::size_t TInputFile::ReadAt(std::uint64_t Offset, char* Buffer, std::size_t Count) {
  std::size_t done = 0;
  while (done < Count) {
    const std::uint64_t at = Offset + done;
    OVERLAPPED where{};
    where.Offset = static_cast<DWORD>(at);
    where.OffsetHigh = static_cast<DWORD>(at >> 32);
    const std::size_t left = Count - done;
    const DWORD want = left > kMaxChunk ? kMaxChunk : static_cast<DWORD>(left);
    DWORD got = 0;
    if (!::ReadFile(reinterpret_cast<HANDLE>(Handle_), Buffer + done, want, &got, &where)) {
      const DWORD code = ::GetLastError();
      if (code == ERROR_HANDLE_EOF) break;
      throw EInOutError("cannot read '" + Path_ + "': " + SystemErrorText(static_cast<int>(code)));
    }
    if (got == 0) break;
    done += got;
  }
  return done;
}

}  // namespace quorvix
