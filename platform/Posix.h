// What the POSIX sources of the platform share; no header above platform/
// includes it.
#pragma once

#include <signal.h>
#include <sys/stat.h>

#include "Files.h"

namespace quorvix {

// The signals that interrupt a run. The handler that removes the pending
// temporary files takes each of them (ProcessSettings-posix.cpp), and the
// steps that name or commit a temporary file hold each of them back
// (Files-posix.cpp), so that no interruption can fall between the two.
inline constexpr int kInterruptSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// The kind of a file by its st_mode.
inline TFileKind KindOf(mode_t Mode) {
  if (S_ISREG(Mode)) return TFileKind::Regular;
  if (S_ISDIR(Mode)) return TFileKind::Directory;
  if (S_ISFIFO(Mode)) return TFileKind::NamedPipe;
  if (S_ISCHR(Mode)) return TFileKind::CharacterDevice;
  if (S_ISBLK(Mode)) return TFileKind::BlockDevice;
  if (S_ISSOCK(Mode)) return TFileKind::Socket;
  return TFileKind::Other;
}

}  // namespace quorvix
