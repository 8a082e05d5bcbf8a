// A declarative set of named, typed settings that live as values under one
// registry key. A pass creates every missing value with the empty or zero
// default of its type; values that exist are never changed, whatever they hold.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "Classes.h"
#include "Registry.h"

namespace quorvix {

enum TRegOptionType : std::uint8_t {
  rtNone = 0,
  rtInteger = 1,
  rtString = 2,
  rtDateTime = 3,
  rtBoolean = 4,
};

class TRegOptions {
 public:
  TRegOptions();
  ~TRegOptions() noexcept;
  TRegOptions(const TRegOptions&) = delete;
  TRegOptions& operator=(const TRegOptions&) = delete;

  // Declares Name at the end of the list. A name already declared, in any
  // letter case, raises Exception "TRegOptions.AddOption failed" and leaves
  // the list as it was. Every type value is accepted here.
  bool AddOption(const std::string& Name, TRegOptionType Type);
  // Stores the key for the next passes; neither opens nor tests it.
  bool SetPath(HKEY RootKey, const std::string& Path);
  // Creates the registry wrapper and opens or creates the key. Raises
  // EAssertionFailed "Registry not destroyed" while a wrapper is held.
  TRegistry* OpenRegistry();
  bool CloseRegistry();
  // One pass over the options in declaration order.
  void CreateMissingValues();

  const TStringList& Options() const { return FOptions; }
  HKEY RootKey() const { return FRootKey; }
  const std::string& Path() const { return FPath; }
  TRegistry* Registry() const { return FRegistry.get(); }

 private:
  TStringList FOptions;  // the option's type in each item's object slot
  HKEY FRootKey = 0;
  std::string FPath;
  std::unique_ptr<TRegistry> FRegistry;
};

// "HKEY_CLASSES_ROOT", "HKEY_CURRENT_USER", "HKEY_LOCAL_MACHINE" or
// "HKEY_USERS"; empty for any other key.
std::string RootKeyName(HKEY RootKey);

}  // namespace quorvix
