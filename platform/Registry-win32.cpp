// The system registry behind TRegistry.
//
// Registry.h must come before windows.h: the system header defines the root
// key and type names as macros, which would garble our declarations.
// clang-format off
#include "Registry.h"

#include <windows.h>
// clang-format on

#include <memory>
#include <string>

#include "SysUtils.h"

namespace quorvix {

namespace {

// Our root key numbers are the system's predefined handles, sign-extended as
// the system headers do.
::HKEY SystemRoot(std::uint32_t Root) {
  // The step through the signed LONG does the extension: 0x80000001 becomes 0xFFFFFFFF80000001 in
  // a 64-bit process and stays as it is in a 32-bit one.
  return reinterpret_cast<::HKEY>(static_cast<ULONG_PTR>(static_cast<LONG>(Root)));
}

// Holds one system handle and no copy of the data, so each call goes straight to the registry.
// Key_ is null whenever no key is open.
class TWin32RegistryStore final : public TRegistryStore {
 public:
  explicit TWin32RegistryStore(std::uint32_t Access) : Access_(static_cast<REGSAM>(Access)) {}
  ~TWin32RegistryStore() override { CloseKey(); }

  bool OpenKey(std::uint32_t Root, std::string_view Path, bool CanCreate) override {
    CloseKey();
    if (!Path.empty() && Path.back() == '\\') Path.remove_suffix(1);
    const std::string path(Path);
    // Set before any check, so that LastError can name the key even when opening it fails.
    KeyName_ = RegistryRootName(Root) + "\\" + path;
    // The system call takes a C string and would stop at the NUL, opening "A" when asked for
    // "A\0B".
    if (path.find('\0') != std::string::npos) {
      Reason_ = "a key name holds a NUL byte";
      return false;
    }
    LONG result;
    if (CanCreate) {
      DWORD disposition = 0;
      // This one call also creates the missing levels above the key. It opens a key that exists
      // already, and the disposition telling the two cases apart is not used.
      result = ::RegCreateKeyExA(SystemRoot(Root), path.c_str(), 0, nullptr,
                                 REG_OPTION_NON_VOLATILE, Access_, nullptr, &Key_, &disposition);
    } else {
      result = ::RegOpenKeyExA(SystemRoot(Root), path.c_str(), 0, Access_, &Key_);
    }
    if (result != ERROR_SUCCESS) {
      // CloseKey closes whatever is not null, so a failed call must not leave a handle here.
      Key_ = nullptr;
      // Registry functions return their error code instead of setting the thread's last error.
      Reason_ = SystemErrorText(static_cast<int>(result));
      return false;
    }
    Reason_.clear();
    return true;
  }

  void CloseKey() noexcept override {
    if (Key_) ::RegCloseKey(Key_);
    Key_ = nullptr;
  }

  // With no buffers passed, the query only tells whether the value can be read; any error counts
  // as absent.
  bool ValueExists(std::string_view Name) override {
    if (!Key_ || Name.find('\0') != std::string_view::npos) return false;
    const std::string name(Name);
    return ::RegQueryValueExA(Key_, name.c_str(), nullptr, nullptr, nullptr, nullptr) ==
           ERROR_SUCCESS;
  }

  // Data goes out byte for byte. The system adds no terminator to a REG_SZ, so the caller's bytes
  // must hold it, as those from TRegistry::WriteString do.
  bool WriteValue(std::string_view Name, std::uint32_t Type, std::string_view Data) override {
    if (!Key_) {
      if (Reason_.empty()) Reason_ = "no key is open";
      return false;
    }
    const std::string name(Name);
    if (name.find('\0') != std::string::npos) {
      Reason_ = "a value name holds a NUL byte";
      return false;
    }
    const LONG result = ::RegSetValueExA(Key_, name.c_str(), 0, static_cast<DWORD>(Type),
                                         reinterpret_cast<const BYTE*>(Data.data()),
                                         static_cast<DWORD>(Data.size()));
    if (result == ERROR_SUCCESS) return true;
    Reason_ = SystemErrorText(static_cast<int>(result));
    return false;
  }

  std::string LastError() const override {
    return "registry key " + KeyName_ + ": " + (Reason_.empty() ? "no error" : Reason_);
  }

 private:
  REGSAM Access_;
  ::HKEY Key_ = nullptr;
  std::string KeyName_;
  std::string Reason_;
};

}  // namespace

std::unique_ptr<TRegistryStore> CreateSystemRegistryStore(std::uint32_t Access) {
  return std::make_unique<TWin32RegistryStore>(Access);
}

}  // namespace quorvix
