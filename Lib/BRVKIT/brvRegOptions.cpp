/*
 * Keeps a list of typed option names and writes a default registry value for those that have none.
 * Callers declare options and set the key first, then run a pass, which opens the key, fills the
 * gaps and closes it again. The wrapper in FRegistry exists only between opening and closing, and
 * its presence is what bars a second opening.
 */
#include "brvRegOptions.h"

#include "SysUtils.h"
#include "brvLogs.h"

namespace quorvix {

TRegOptions::TRegOptions() = default;

TRegOptions::~TRegOptions() noexcept = default;

bool TRegOptions::AddOption(const std::string& Name, TRegOptionType Type) {
  if (FOptions.IndexOf(Name) >= 0) {
    LogFmt("ERROR: Dublicate option name \"%s\"", {Name});
    throw Exception("TRegOptions.AddOption failed");
  }
  // The enum travels as an integer in the item's object slot; CreateMissingValues casts it back.
  FOptions.Add(Name, static_cast<std::intptr_t>(Type));
  return true;
}

bool TRegOptions::SetPath(HKEY RootKey, const std::string& Path) {
  LogFmt("Setting registry option path \"%s%s\"", {RootKeyName(RootKey), Path});
  FRootKey = RootKey;
  FPath = Path;
  return true;
}

TRegistry* TRegOptions::OpenRegistry() {
  if (FRegistry) throw EAssertionFailed("Registry not destroyed");
  FRegistry = std::make_unique<TRegistry>(KEY_ALL_ACCESS);
  try {
    FRegistry->SetRootKey(FRootKey);
    // A key that can be neither opened nor created leaves the wrapper without
    // a current key; the writes of the pass then fail and say so.
    FRegistry->OpenKey(FPath, true);
  } catch (const Exception& e) {
    // Dropping the wrapper turns the failure into a null result, which CreateMissingValues tests
    // for.
    FRegistry.reset();
    LogFmt("Exception %s with message \"%s\"", {e.ClassName(), e.Message()});
  }
  if (!FRegistry) {
    LogFmt("ERROR: Unable to access to registry key \"%s\\%s\"", {RootKeyName(FRootKey), FPath});
  }
  return FRegistry.get();
}

bool TRegOptions::CloseRegistry() {
  FRegistry.reset();
  return true;
}

void TRegOptions::CreateMissingValues() {
  // Stays outside the try: if a wrapper is already held, the assertion leaves here without closing
  // that wrapper.
  OpenRegistry();
  try {
    if (!FRegistry) {
      // Opening raised; with no wrapper to ask, every option counts as
      // missing and the first one cannot be written.
      if (FOptions.Count() > 0) {
        throw ERegistryException("Failed to set data for '" + FOptions[0] + "'",
                                 "the registry could not be opened");
      }
    } else {
      for (std::int32_t i = 0; i < FOptions.Count(); ++i) {
        const std::string& name = FOptions[i];
        const auto type = static_cast<TRegOptionType>(FOptions.Objects(i));
        // Tested before the type, so an rtNone option raises only when its value is absent.
        if (FRegistry->ValueExists(name)) continue;
        switch (type) {
          case rtInteger:
            FRegistry->WriteInteger(name, 0);
            break;
          case rtString:
            FRegistry->WriteString(name, "");
            break;
          case rtDateTime:
            FRegistry->WriteDateTime(name, 0.0);
            break;
          case rtBoolean:
            FRegistry->WriteBool(name, false);
            break;
          case rtNone:
            throw Exception("reg option of type rtNone");
          default:
            throw Exception("reg option of unknown type");
        }
      }
    }
  } catch (...) {
    // Without this, the wrapper would outlive the failed pass and the next OpenRegistry would
    // raise. Values written before the failure remain.
    CloseRegistry();
    throw;
  }
  CloseRegistry();
}

std::string RootKeyName(HKEY RootKey) {
  switch (RootKey) {
    case HKEY_CLASSES_ROOT:
    case HKEY_CURRENT_USER:
    case HKEY_LOCAL_MACHINE:
    case HKEY_USERS:
      return RegistryRootName(RootKey);
    default:
      return std::string();
  }
}

}  // namespace quorvix
