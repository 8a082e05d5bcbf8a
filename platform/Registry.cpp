/*
 * Turns typed values into the raw bytes the registry keeps and hands them to a store, which is
 * picked once, when a TRegistry is constructed. OpenKey must succeed before a write can; a write
 * that the store refuses becomes an exception carrying the store's own reason.
 */
#include "Registry.h"

#include <bit>

#include "SysUtils.h"

namespace quorvix {

namespace {

// Set by tests before the code under test runs; the program never sets it.
TRegistryStoreFactory gFactory;

// The registry keeps numbers little-endian whatever the processor does.
std::string LittleEndian(std::uint64_t Value, int Bytes) {
  // The lowest byte goes first: 0x01020304 in 4 bytes gives 04 03 02 01.
  std::string out(static_cast<std::size_t>(Bytes), '\0');
  for (int i = 0; i < Bytes; ++i)
    out[static_cast<std::size_t>(i)] = static_cast<char>((Value >> (8 * i)) & 0xFF);
  return out;
}

std::unique_ptr<TRegistryStore> NewStore(std::uint32_t Access) {
  return gFactory ? gFactory(Access) : CreateSystemRegistryStore(Access);
}

}  // namespace

// The file store builds its file names and key lines from these texts, so changing one would cut
// it off from existing files.
std::string RegistryRootName(HKEY Root) {
  switch (Root) {
    case HKEY_CLASSES_ROOT:
      return "HKEY_CLASSES_ROOT";
    case HKEY_CURRENT_USER:
      return "HKEY_CURRENT_USER";
    case HKEY_LOCAL_MACHINE:
      return "HKEY_LOCAL_MACHINE";
    case HKEY_USERS:
      return "HKEY_USERS";
    case HKEY_PERFORMANCE_DATA:
      return "HKEY_PERFORMANCE_DATA";
    case HKEY_CURRENT_CONFIG:
      return "HKEY_CURRENT_CONFIG";
    case HKEY_DYN_DATA:
      return "HKEY_DYN_DATA";
    default:
      return std::string();
  }
}

TRegistryStoreFactory SetRegistryStoreFactory(TRegistryStoreFactory Factory) {
  TRegistryStoreFactory previous = std::move(gFactory);
  gFactory = std::move(Factory);
  return previous;
}

TRegistry::TRegistry(std::uint32_t Access) : Store_(NewStore(Access)) {}

TRegistry::~TRegistry() noexcept {
  CloseKey();
}

// Setting the same root again leaves the current key open; a different root closes it.
void TRegistry::SetRootKey(HKEY Root) {
  if (Root == RootKey_) return;
  CloseKey();
  RootKey_ = Root;
}

bool TRegistry::OpenKey(std::string_view Key, bool CanCreate) {
  CloseKey();
  // Drops one backslash only: "\Software\X" becomes "Software\X".
  if (!Key.empty() && Key.front() == '\\') Key.remove_prefix(1);
  KeyOpen_ = Store_->OpenKey(RootKey_, Key, CanCreate);
  return KeyOpen_;
}

void TRegistry::CloseKey() noexcept {
  if (!Store_) return;
  Store_->CloseKey();
  KeyOpen_ = false;
}

bool TRegistry::ValueExists(std::string_view Name) {
  return KeyOpen_ && Store_->ValueExists(Name);
}

// KeyOpen_ is not checked here: the store refuses by itself, and its LastError can still tell why
// the key failed to open.
void TRegistry::WriteData(std::string_view Name, std::uint32_t Type, std::string_view Data) {
  if (!Store_->WriteValue(Name, Type, Data)) {
    throw ERegistryException("Failed to set data for '" + std::string(Name) + "'",
                             Store_->LastError());
  }
}

void TRegistry::WriteInteger(std::string_view Name, std::int32_t Value) {
  // Going through the unsigned type keeps the bit pattern, so -1 is stored as FF FF FF FF.
  WriteData(Name, REG_DWORD, LittleEndian(static_cast<std::uint32_t>(Value), 4));
}

void TRegistry::WriteString(std::string_view Name, std::string_view Value) {
  std::string data(Value);
  // The terminator is part of the stored data: "ab" takes 3 bytes.
  data.push_back('\0');
  WriteData(Name, REG_SZ, data);
}

void TRegistry::WriteBool(std::string_view Name, bool Value) {
  WriteInteger(Name, Value ? 1 : 0);
}

void TRegistry::WriteDateTime(std::string_view Name, double Value) {
  // The bits are copied, not converted: 1.0 is stored as 00 00 00 00 00 00 F0 3F.
  WriteData(Name, REG_BINARY, LittleEndian(std::bit_cast<std::uint64_t>(Value), 8));
}

}  // namespace quorvix
