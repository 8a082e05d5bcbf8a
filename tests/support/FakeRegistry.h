// An in-memory registry store for in-process tests: it records what a pass
// opens and writes, and refuses on demand. Installed for the life of a
// TFakeRegistry object.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "Registry.h"
#include "RegistryFile.h"
#include "SysUtils.h"

namespace quorvix::test {

struct TFakeRegistryState {
  TRegistryFile File;               // the keys of every root alike
  std::vector<std::string> Writes;  // value names in the order written
  std::vector<std::string> Opens;   // key paths as handed to OpenKey
  int OpenKeys = 0;                 // keys open right now
  bool RefuseOpen = false;
  bool ThrowOnOpen = false;
  std::string RefuseWriteOf;  // the value whose write fails
};

class TFakeRegistryStore final : public TRegistryStore {
 public:
  explicit TFakeRegistryStore(TFakeRegistryState& State) : S_(State) {}
  ~TFakeRegistryStore() override { CloseKey(); }

  bool OpenKey(HKEY, std::string_view Path, bool CanCreate) override {
    CloseKey();
    S_.Opens.emplace_back(Path);
    if (S_.ThrowOnOpen) throw Exception("fake open raised");
    if (!Path.empty() && Path.back() == '\\') Path.remove_suffix(1);
    if (S_.RefuseOpen) {
      Reason_ = "fake store refused the key";
      return false;
    }
    std::ptrdiff_t index = S_.File.FindKey(Path);
    if (index < 0 && !CanCreate) return false;
    if (index < 0) index = static_cast<std::ptrdiff_t>(S_.File.AddKey(Path));
    Key_ = S_.File.Keys[static_cast<std::size_t>(index)].Path;
    ++S_.OpenKeys;
    return true;
  }
  void CloseKey() noexcept override {
    if (Key_.empty()) return;
    Key_.clear();
    --S_.OpenKeys;
  }
  bool ValueExists(std::string_view Name) override {
    return !Key_.empty() && TRegistryFile::FindValue(Current(), Name) != nullptr;
  }
  bool WriteValue(std::string_view Name, std::uint32_t Type, std::string_view Data) override {
    if (Key_.empty()) return false;
    if (Name == S_.RefuseWriteOf) {
      Reason_ = "fake store refused the value";
      return false;
    }
    S_.Writes.emplace_back(Name);
    if (TRegistryFileValue* v = TRegistryFile::FindValue(Current(), Name)) {
      v->Type = Type;
      v->Data.assign(Data);
    } else {
      Current().Values.push_back(TRegistryFileValue{std::string(Name), Type, std::string(Data)});
    }
    return true;
  }
  std::string LastError() const override { return "fake store: " + Reason_; }

 private:
  TRegistryFileKey& Current() {
    return S_.File.Keys[static_cast<std::size_t>(S_.File.FindKey(Key_))];
  }

  TFakeRegistryState& S_;
  std::string Key_;
  std::string Reason_;
};

class TFakeRegistry {
 public:
  TFakeRegistry() {
    Previous_ = SetRegistryStoreFactory(
        [this](std::uint32_t) { return std::make_unique<TFakeRegistryStore>(State); });
  }
  ~TFakeRegistry() { SetRegistryStoreFactory(std::move(Previous_)); }
  TFakeRegistry(const TFakeRegistry&) = delete;
  TFakeRegistry& operator=(const TFakeRegistry&) = delete;

  // The values of Path, or null when the key does not exist.
  TRegistryFileKey* Key(std::string_view Path) {
    const std::ptrdiff_t i = State.File.FindKey(Path);
    return i < 0 ? nullptr : &State.File.Keys[static_cast<std::size_t>(i)];
  }

  TFakeRegistryState State;

 private:
  TRegistryStoreFactory Previous_;
};

}  // namespace quorvix::test
