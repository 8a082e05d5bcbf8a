// A way into the flushes behind the writing and the last steps of
// TAtomicFileWriter::Commit (Files.h) on posix systems, for tests of what
// the system may do there that a test cannot make it do: fail a step, or end
// the process in the middle of the commit.
#pragma once

namespace quorvix {

enum class TCommitStep {
  FlushBehind,      // what is written so far is flushed, on another thread
  Rename,           // the named temporary file is renamed over the target
  RemoveTemporary,  // the temporary file's name goes after a failed rename
  SyncFolder,       // the folder is flushed, to make the rename durable
};

// Called before each step: 0 lets the step run, an error code makes the step
// fail with that code instead.
using TCommitStepHook = int (*)(TCommitStep Step);

// Sets the hook every writer calls (nullptr: none); returns the one before.
TCommitStepHook SetCommitStepHook(TCommitStepHook Hook) noexcept;

}  // namespace quorvix
