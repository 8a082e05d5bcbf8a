#include <windows.h>

#include "CharSet.h"
#include "CommandLine.h"

namespace quorvix {

namespace {

// The full path of the running executable, however long.
std::string ModuleFileName() {
  std::string path(MAX_PATH, '\0');
  for (;;) {
    const DWORD n = ::GetModuleFileNameA(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) return std::string();
    if (n < path.size()) {
      path.resize(n);
      return path;
    }
    path.resize(path.size() * 2);
  }
}

}  // namespace

// The C run-time's own split of the command line follows other rules (escaped
// quotes among them), so argc and argv are ignored and the raw line is split
// here.
TCommandLine GetProcessCommandLine(int, char**) {
  TCommandLine cl;
  cl.ProgramPath = ModuleFileName();
  const char* raw = ::GetCommandLineA();
  if (raw != nullptr) cl.Params = SplitCommandLine(raw, SystemLeadByteTest());
  return cl;
}

}  // namespace quorvix
