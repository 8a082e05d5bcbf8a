/*
 * Runs one command line through CreateProcessA with standard output and error on pipes, and
 * returns the bytes and the exit code. RunCommandLine sets up the handles, closes its own write
 * ends once the child has them so that the reads can end, and passes the read ends to Collect,
 * which reads output on the calling thread and error on a helper thread. A pipe, thread or process
 * that cannot be created is reported as text in StdErr, with ExitCode left at -1.
 */
#include "WinProcess.h"

#include <windows.h>

#include <vector>

namespace quorvix::test {

namespace {

// When the last write handle closes, ReadFile fails with a broken pipe, which is the normal end of
// the loop.
std::string ReadAllFrom(HANDLE From) {
  std::string bytes;
  char buf[4096];
  DWORD got = 0;
  while (::ReadFile(From, buf, sizeof buf, &got, nullptr) && got > 0) bytes.append(buf, got);
  return bytes;
}

struct TDrain {
  HANDLE From;
  std::string Bytes;
};

DWORD WINAPI Drain(void* Drain) {
  auto* d = static_cast<TDrain*>(Drain);
  d->Bytes = ReadAllFrom(d->From);
  return 0;
}

// Collects both pipes until the child closes them, then its exit code.
// Standard error is drained on a second thread, so that neither pipe can fill
// up and stall the program. (The win32 thread model of the toolchain has no
// std::thread.)
void Collect(const PROCESS_INFORMATION& Child, HANDLE Out, HANDLE Err, TProcessResult& Result) {
  // The thread writes into this local, so it must be waited for before err is read or goes out of
  // scope.
  TDrain err{Err, {}};
  const HANDLE errReader = ::CreateThread(nullptr, 0, &Drain, &err, 0, nullptr);
  if (errReader == nullptr) {
    Result.StdErr = "CreateThread failed: " + std::to_string(::GetLastError());
    return;
  }
  Result.StdOut = ReadAllFrom(Out);
  ::WaitForSingleObject(errReader, INFINITE);
  ::CloseHandle(errReader);
  Result.StdErr = std::move(err.Bytes);
  ::WaitForSingleObject(Child.hProcess, INFINITE);
  DWORD code = 0;
  ::GetExitCodeProcess(Child.hProcess, &code);
  Result.ExitCode = static_cast<int>(code);
}

}  // namespace

TProcessResult RunCommandLine(const char* Application, const std::string& CommandLine,
                              const std::string& WorkDir) {
  TProcessResult result;
  // Makes both ends of each pipe inheritable; the read ends are taken back below, so that the
  // child does not get them.
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE outRead, outWrite, errRead, errWrite;
  if (!::CreatePipe(&outRead, &outWrite, &inherit, 0) ||
      !::CreatePipe(&errRead, &errWrite, &inherit, 0)) {
    result.StdErr = "CreatePipe failed: " + std::to_string(::GetLastError());
    return result;
  }
  ::SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
  ::SetHandleInformation(errRead, HANDLE_FLAG_INHERIT, 0);
  const HANDLE nul = ::CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                   &inherit, OPEN_EXISTING, 0, nullptr);

  STARTUPINFOA si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = nul;
  si.hStdOutput = outWrite;
  si.hStdError = errWrite;
  PROCESS_INFORMATION pi{};
  // CreateProcessA takes a writable, NUL-terminated buffer, hence the copy.
  std::vector<char> line(CommandLine.begin(), CommandLine.end());
  line.push_back('\0');
  const BOOL started =
      ::CreateProcessA(Application, line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                       WorkDir.empty() ? nullptr : WorkDir.c_str(), &si, &pi);
  // Saved before the CloseHandle calls, which may change the last error.
  const DWORD startError = ::GetLastError();
  ::CloseHandle(outWrite);
  ::CloseHandle(errWrite);
  if (nul != INVALID_HANDLE_VALUE) ::CloseHandle(nul);

  if (started) {
    Collect(pi, outRead, errRead, result);
    ::CloseHandle(pi.hThread);
    ::CloseHandle(pi.hProcess);
  } else {
    result.StdErr =
        "CreateProcessA failed (" + std::to_string(startError) + ") for: " + CommandLine;
  }
  ::CloseHandle(outRead);
  ::CloseHandle(errRead);
  return result;
}

}  // namespace quorvix::test
