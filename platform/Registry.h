// The registry wrapper: keys below predefined root keys, holding named, typed
// values. TRegistry talks to a store: the system registry where there is one,
// a file-backed store elsewhere (one source per system, chosen by the build).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace quorvix {

// A predefined root key, numbered as the system numbers it.
using HKEY = std::uint32_t;
inline constexpr HKEY HKEY_CLASSES_ROOT = 0x80000000u;
inline constexpr HKEY HKEY_CURRENT_USER = 0x80000001u;
inline constexpr HKEY HKEY_LOCAL_MACHINE = 0x80000002u;
inline constexpr HKEY HKEY_USERS = 0x80000003u;
inline constexpr HKEY HKEY_PERFORMANCE_DATA = 0x80000004u;
inline constexpr HKEY HKEY_CURRENT_CONFIG = 0x80000005u;
inline constexpr HKEY HKEY_DYN_DATA = 0x80000006u;

inline constexpr std::uint32_t KEY_ALL_ACCESS = 0xF003Fu;

// Value data types, numbered as the system numbers them.
inline constexpr std::uint32_t REG_NONE = 0;
inline constexpr std::uint32_t REG_SZ = 1;
inline constexpr std::uint32_t REG_EXPAND_SZ = 2;
inline constexpr std::uint32_t REG_BINARY = 3;
inline constexpr std::uint32_t REG_DWORD = 4;
inline constexpr std::uint32_t REG_MULTI_SZ = 7;

// The name of any predefined root key; empty for other values.
std::string RegistryRootName(HKEY Root);

// What stands behind a TRegistry. At most one key is current at a time.
class TRegistryStore {
 public:
  virtual ~TRegistryStore() = default;
  // Path is taken from Root and has no leading backslash; a trailing one is
  // ignored. With CanCreate the key is created with all missing levels. On
  // failure no key is current and LastError says why.
  virtual bool OpenKey(HKEY Root, std::string_view Path, bool CanCreate) = 0;
  virtual void CloseKey() noexcept = 0;
  // False when no key is current.
  virtual bool ValueExists(std::string_view Name) = 0;
  // Creates or replaces a value of the current key. False when the store
  // refuses (no key current included); LastError says why.
  virtual bool WriteValue(std::string_view Name, std::uint32_t Type, std::string_view Data) = 0;
  // Where the store is and the reason of the last refusal, as one line.
  virtual std::string LastError() const = 0;
};

// The store of this system, as the build chose it.
std::unique_ptr<TRegistryStore> CreateSystemRegistryStore(std::uint32_t Access);

// Replaces what every new TRegistry uses as its store, so that tests can put
// a store of their own behind the code under test. An empty function restores
// the system's store. Returns the factory in use before.
using TRegistryStoreFactory = std::function<std::unique_ptr<TRegistryStore>(std::uint32_t Access)>;
TRegistryStoreFactory SetRegistryStoreFactory(TRegistryStoreFactory Factory);

class TRegistry {
 public:
  // Access is used for every key opened or created.
  explicit TRegistry(std::uint32_t Access = KEY_ALL_ACCESS);
  // Closes the current key, if any.
  ~TRegistry() noexcept;
  TRegistry(const TRegistry&) = delete;
  TRegistry& operator=(const TRegistry&) = delete;

  HKEY RootKey() const { return RootKey_; }
  void SetRootKey(HKEY Root);

  // Key drops a leading backslash and is taken from the root key. True with
  // the key current; false, without raising, with no key current.
  bool OpenKey(std::string_view Key, bool CanCreate);
  void CloseKey() noexcept;

  bool ValueExists(std::string_view Name);

  // Each raises ERegistryException "Failed to set data for '<Name>'" when the
  // store refuses, a write with no current key included.
  void WriteInteger(std::string_view Name, std::int32_t Value);     // REG_DWORD
  void WriteString(std::string_view Name, std::string_view Value);  // REG_SZ with its NUL
  void WriteBool(std::string_view Name, bool Value);                // REG_DWORD 0 or 1
  void WriteDateTime(std::string_view Name, double Value);  // REG_BINARY, the 8 bytes of the double

 private:
  void WriteData(std::string_view Name, std::uint32_t Type, std::string_view Data);

  std::unique_ptr<TRegistryStore> Store_;
  HKEY RootKey_ = HKEY_CURRENT_USER;
  bool KeyOpen_ = false;
};

}  // namespace quorvix
