// The registry store of systems without a registry: one REGEDIT4 file (see
// RegistryFile.h) per root key, named after it, in a store directory.
//
// A key stays open from OpenKey to CloseKey, and for that long the store holds
// an exclusive lock on the permanent file "registry.lock" beside the data, so
// that concurrent runs read, check and write one after the other. Every change
// goes through TAtomicFileWriter (Files.h) with mode 0600: a temporary file,
// flushed, renamed over the data file and made durable by flushing the
// directory; a change that fails leaves the data file as it was and no
// temporary file behind, and a write-protected data file is refused. A file
// that cannot be parsed is never written, nor is one the store would not read
// back (over kRegistryFileSizeLimit). Opening an existing key and finding its
// values writes nothing, so a complete store on a read-only medium still
// serves.
//
// The settings are trusted only as far as the folder and files that hold
// them: the store folder, the data file and the lock file must belong to the
// user or to root, and none may be writable by group or others; anything else
// is refused and left as it is. Folders the store creates are 0700; an
// existing folder keeps its mode (a folder readable by others may serve a
// complete store to them; the data file itself is 0600).
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include "Registry.h"

namespace quorvix {

// The largest store file read; a bigger one, or one that is not a regular
// file, is refused and left as it is.
inline constexpr std::size_t kRegistryFileSizeLimit = std::size_t{16} << 20;

// How long a pass waits for another one to release the store.
inline constexpr std::chrono::milliseconds kRegistryLockWait{10000};

// Where a store lives.
struct TRegistryLocation {
  // The store folder; empty when none resolves, and Reason says why.
  std::string Directory;
  // An existing folder that Directory lies in: the store creates the folders
  // below it that are missing, never Base itself or what lies above it.
  std::string Base;
  std::string Reason;
};

// A store in Location.Directory; an empty Directory refuses everything with
// Location.Reason.
std::unique_ptr<TRegistryStore> CreateFileRegistryStore(
    TRegistryLocation Location, std::chrono::milliseconds LockWait = kRegistryLockWait);
// The same in Directory, whose parent folder must exist.
std::unique_ptr<TRegistryStore> CreateFileRegistryStore(
    std::string Directory, std::string Reason = {},
    std::chrono::milliseconds LockWait = kRegistryLockWait);

// The store folder of this user: $QUORVIX_REGISTRY_DIR when set, otherwise
// ${XDG_CONFIG_HOME:-$HOME/.config}/quorvix/registry. $HOME is the base of
// its folders and must exist; the folder QUORVIX_REGISTRY_DIR or
// XDG_CONFIG_HOME names may be created, in an existing parent. When none
// resolves Directory is empty; there is no shared fallback.
TRegistryLocation RegistryLocation();

}  // namespace quorvix
