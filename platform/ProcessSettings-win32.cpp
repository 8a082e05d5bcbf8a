#include <windows.h>

#include "Files.h"
#include "ProcessSettings.h"

namespace quorvix {

namespace {

BOOL WINAPI OnConsoleEvent(DWORD) {
  RemovePendingTemporaryFiles();
  return FALSE;  // the system's own handler then ends the process
}

}  // namespace

void ApplyProcessSettings() noexcept {
  ::SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

}  // namespace quorvix
