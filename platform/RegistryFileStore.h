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
// that cannot be parsed is never written. Opening an existing key and finding
// its values writes nothing, so a complete store on a read-only medium still
// serves.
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

// A store in Directory; an empty Directory refuses everything with Reason.
std::unique_ptr<TRegistryStore> CreateFileRegistryStore(
    std::string Directory, std::string Reason = {},
    std::chrono::milliseconds LockWait = kRegistryLockWait);

// The store directory of this user: QUORVIX_REGISTRY_DIR when set, otherwise
// ${XDG_CONFIG_HOME:-$HOME/.config}/quorvix/registry. When none resolves the
// result is empty and Reason says so; there is no shared fallback.
std::string RegistryDirectory(std::string& Reason);

}  // namespace quorvix
