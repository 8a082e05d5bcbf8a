#include <windows.h>

#include <atomic>
#include <cstdio>
#include <iterator>

#include "Files.h"
#include "SysUtils.h"

namespace quorvix {

namespace {

// ReadFile and WriteFile take a 32-bit count; stay well below it.
constexpr DWORD kMaxChunk = 1u << 30;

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

std::string FileProblem(const std::string& Path) {
  const DWORD attr = Attributes(Path);
  if (attr != INVALID_FILE_ATTRIBUTES) {
    return KindProblem((attr & FILE_ATTRIBUTE_DIRECTORY) != 0 ? TFileKind::Directory
                                                              : TFileKind::Regular);
  }
  const DWORD code = Usable(Path) ? ::GetLastError() : ERROR_FILE_NOT_FOUND;
  if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND || code == ERROR_INVALID_NAME) {
    return "no such file";
  }
  return SystemErrorText(static_cast<int>(code));
}

std::string OpenedFileProblem(std::intptr_t Handle) {
  switch (::GetFileType(AsHandle(Handle))) {
    case FILE_TYPE_DISK:
      return std::string();
    case FILE_TYPE_PIPE:
      return KindProblem(TFileKind::NamedPipe);
    case FILE_TYPE_CHAR:
      return KindProblem(TFileKind::CharacterDevice);
    default: {
      const DWORD code = ::GetLastError();
      return code != NO_ERROR ? SystemErrorText(static_cast<int>(code))
                              : KindProblem(TFileKind::Other);
    }
  }
}

namespace {

// Temporary files are named kTemporaryNamePrefix plus twelve hex digits plus
// kTemporaryNameSuffix: short and of fixed length, whatever the report's name.
constexpr std::size_t kTempDigits = 12;
constexpr std::size_t kTempNameLength =
    kTemporaryNamePrefix.size() + kTempDigits + kTemporaryNameSuffix.size();

// Writers in progress, for the console control handler, which runs on a
// thread of its own. Once it has run, no writer commits.
SRWLOCK gPendingLock = SRWLOCK_INIT;
HANDLE gPending[8] = {};
bool gInterrupted = false;

// A file marked for deletion vanishes when its last handle closes, also when
// the process is killed.
bool MarkForDeletion(HANDLE h, bool Delete) {
  FILE_DISPOSITION_INFO info{};
  info.DeleteFile = Delete ? TRUE : FALSE;
  return ::SetFileInformationByHandle(h, FileDispositionInfo, &info, sizeof info) != 0;
}

// Removes temporary files of this program in Dir that a killed run left.
// Files in progress are open without delete sharing (and marked for
// deletion), so the system refuses to delete those.
void RemoveStaleTemporaries(const std::string& Dir) {
  WIN32_FIND_DATAA found;
  const std::string pattern =
      Dir + std::string(kTemporaryNamePrefix) + "*" + std::string(kTemporaryNameSuffix);
  const HANDLE search = ::FindFirstFileA(pattern.c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    const std::string name = found.cFileName;
    if (name.size() == kTempNameLength &&
        (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
      ::DeleteFileA((Dir + name).c_str());
    }
  } while (::FindNextFileA(search, &found));
  ::FindClose(search);
}

}  // namespace

void TAtomicFileWriter::Open(TReplaceOptions) {
  if (!Usable(Path_)) throw EInOutError("cannot create '" + Path_ + "'");
  const DWORD attr = Attributes(Path_);
  if (attr != INVALID_FILE_ATTRIBUTES && (attr & FILE_ATTRIBUTE_DIRECTORY) == 0 &&
      (attr & FILE_ATTRIBUTE_READONLY) != 0) {
    throw EInOutError("cannot replace '" + Path_ + "': it is write-protected");
  }
  // The temporary file sits in the report's own directory, so that the final
  // move is a rename within one volume.
  const std::size_t sep = Path_.find_last_of("\\/:");
  const std::string dir = sep == std::string::npos ? std::string() : Path_.substr(0, sep + 1);
  RemoveStaleTemporaries(dir);
  static std::atomic<unsigned> counter{0};
  DWORD error = ERROR_FILE_EXISTS;
  for (int attempt = 0; attempt < 100 && error == ERROR_FILE_EXISTS; ++attempt) {
    char digits[kTempDigits + 1];
    std::snprintf(digits, sizeof digits, "%08lx%04x",
                  static_cast<unsigned long>(::GetCurrentProcessId()), counter++ & 0xFFFFu);
    std::string candidate =
        dir + std::string(kTemporaryNamePrefix) + digits + std::string(kTemporaryNameSuffix);
    const HANDLE h = ::CreateFileA(candidate.c_str(), GENERIC_WRITE | DELETE, 0, nullptr,
                                   CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      Handle_ = reinterpret_cast<std::intptr_t>(h);
      TempName_ = std::move(candidate);
      ::AcquireSRWLockExclusive(&gPendingLock);
      MarkForDeletion(h, true);
      for (int i = 0; i < static_cast<int>(std::size(gPending)) && Slot_ < 0; ++i) {
        if (gPending[i] == nullptr) {
          gPending[i] = h;
          Slot_ = i;
        }
      }
      ::ReleaseSRWLockExclusive(&gPendingLock);
      return;
    }
    error = ::GetLastError();
  }
  throw EInOutError("cannot create '" + Path_ + "': " + SystemErrorText(static_cast<int>(error)));
}

TAtomicFileWriter::~TAtomicFileWriter() noexcept {
  Release();
}

void TAtomicFileWriter::CloseHandle() noexcept {
  if (AsHandle(Handle_) != INVALID_HANDLE_VALUE) {
    ::CloseHandle(AsHandle(Handle_));
    Handle_ = reinterpret_cast<std::intptr_t>(INVALID_HANDLE_VALUE);
  }
}

void TAtomicFileWriter::Release() noexcept {
  if (Slot_ >= 0) {
    ::AcquireSRWLockExclusive(&gPendingLock);
    gPending[Slot_] = nullptr;
    ::ReleaseSRWLockExclusive(&gPendingLock);
    Slot_ = -1;
  }
  CloseHandle();
  if (!TempName_.empty()) ::DeleteFileA(TempName_.c_str());
  TempName_.clear();
}

namespace {

// Writes Bytes at Offset of file H; ERROR_SUCCESS or the system's error. The
// handle's file pointer moves, but no write here goes through it.
DWORD WriteAt(HANDLE H, std::uint64_t Offset, std::string_view Bytes) {
  while (!Bytes.empty()) {
    const DWORD want = Bytes.size() > kMaxChunk ? kMaxChunk : static_cast<DWORD>(Bytes.size());
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(Offset);
    at.OffsetHigh = static_cast<DWORD>(Offset >> 32);
    DWORD put = 0;
    if (!::WriteFile(H, Bytes.data(), want, &put, &at)) return ::GetLastError();
    if (put == 0) return ERROR_WRITE_FAULT;
    Bytes.remove_prefix(put);
    Offset += put;
  }
  return ERROR_SUCCESS;
}

// A handle of its own on the writer's file (a duplicate): the file stays
// open for it, though the writer may close its own on a failure meanwhile.
class TWin32PlacedWriter final : public TPlacedWriter {
 public:
  TWin32PlacedWriter(HANDLE H, std::string Path) : H_(H), Path_(std::move(Path)) {}
  ~TWin32PlacedWriter() override { ::CloseHandle(H_); }
  void PutAt(std::uint64_t Offset, std::string_view Bytes) override {
    if (const DWORD error = WriteAt(H_, Offset, Bytes); error != ERROR_SUCCESS) {
      throw EInOutError("cannot write '" + Path_ +
                        "': " + SystemErrorText(static_cast<int>(error)));
    }
  }

 private:
  HANDLE H_;
  std::string Path_;
};

}  // namespace

std::unique_ptr<TPlacedWriter> TAtomicFileWriter::Placed() {
  const HANDLE h = AsHandle(Handle_);
  if (Failed() || h == INVALID_HANDLE_VALUE) return nullptr;
  HANDLE copy = nullptr;
  if (!::DuplicateHandle(::GetCurrentProcess(), h, ::GetCurrentProcess(), &copy, 0, FALSE,
                         DUPLICATE_SAME_ACCESS)) {
    return nullptr;
  }
  return std::make_unique<TWin32PlacedWriter>(copy, Path_);
}

// Every write goes to its place, never through the file pointer, which a
// placed writer's handle shares. Nothing is flushed behind the writing
// (FlushBehind): a flush on another thread would hold up the writes to the
// same handle, so the flush at Commit does it all.
void TAtomicFileWriter::WriteRaw(std::string_view Bytes) {
  const HANDLE h = AsHandle(Handle_);
  if (h == INVALID_HANDLE_VALUE) {
    throw EInOutError("cannot write '" + Path_ + "': writer is closed");
  }
  if (const DWORD error = WriteAt(h, Written_, Bytes); error != ERROR_SUCCESS) {
    Fail("cannot write '" + Path_ + "'", static_cast<int>(error));
  }
  Written_ += Bytes.size();
}

// Writes go to their places, so the file pointer serves only to set the end.
void TAtomicFileWriter::TruncateRaw() {
  const HANDLE h = AsHandle(Handle_);
  if (h == INVALID_HANDLE_VALUE) {
    throw EInOutError("cannot write '" + Path_ + "': writer is closed");
  }
  LARGE_INTEGER start{};
  if (!::SetFilePointerEx(h, start, nullptr, FILE_BEGIN) || !::SetEndOfFile(h)) {
    Fail("cannot write '" + Path_ + "'", static_cast<int>(::GetLastError()));
  }
}

void TAtomicFileWriter::CommitFile() {
  const HANDLE h = AsHandle(Handle_);
  if (h == INVALID_HANDLE_VALUE)
    throw EInOutError("cannot write '" + Path_ + "': writer is closed");
  if (!::FlushFileBuffers(h)) {
    Fail("cannot write '" + Path_ + "'", static_cast<int>(::GetLastError()));
  }
  // Under the lock, so that an interruption either comes first and the file
  // goes, or waits until the report is in place.
  ::AcquireSRWLockExclusive(&gPendingLock);
  DWORD error = ERROR_SUCCESS;
  if (gInterrupted) {
    error = ERROR_OPERATION_ABORTED;
  } else {
    MarkForDeletion(h, false);
    if (Slot_ >= 0) gPending[Slot_] = nullptr;
    Slot_ = -1;
    Handle_ = reinterpret_cast<std::intptr_t>(INVALID_HANDLE_VALUE);
    if (!::CloseHandle(h)) {
      error = ::GetLastError();
    } else if (!::MoveFileExA(TempName_.c_str(), Path_.c_str(),
                              MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      error = ::GetLastError();
    }
  }
  ::ReleaseSRWLockExclusive(&gPendingLock);
  if (error == ERROR_OPERATION_ABORTED)
    Fail("cannot write '" + Path_ + "'", static_cast<int>(error));
  if (error != ERROR_SUCCESS) Fail("cannot replace '" + Path_ + "'", static_cast<int>(error));
  TempName_.clear();
}

void RemovePendingTemporaryFiles() noexcept {
  ::AcquireSRWLockExclusive(&gPendingLock);
  gInterrupted = true;
  for (const HANDLE h : gPending) {
    if (h != nullptr) MarkForDeletion(h, true);
  }
  ::ReleaseSRWLockExclusive(&gPendingLock);
}

}  // namespace quorvix
