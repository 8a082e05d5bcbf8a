#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FakeRegistry.h"
#include "SysUtils.h"
#include "brvRegOptions.h"

namespace quorvix {
namespace {

using test::TFakeRegistry;

const std::string kKey = "Software\\Maker\\App";
const std::string kZero8(8, '\0');
const std::string kZero4(4, '\0');

struct TOption {
  std::string Name;
  TRegOptionType Type;
};

std::vector<std::string> Names(const TStringList& list) {
  std::vector<std::string> out;
  for (std::int32_t i = 0; i < list.Count(); ++i) out.push_back(list[i]);
  return out;
}

TEST(RegOptionsDeclare, ADuplicateInAnyCaseRaisesAndKeepsTheFirst) {
  struct Case {
    std::string Again;
    bool Raises;
  } cases[] = {{"DBVersion", true},
               {"dbversion", true},
               {"DBVERSION", true},
               {"DBVersion2", false},
               {"DB Version", false}};
  for (const Case& c : cases) {
    TRegOptions options;
    EXPECT_TRUE(options.AddOption("DBVersion", rtString));
    if (c.Raises) {
      try {
        options.AddOption(c.Again, rtInteger);
        ADD_FAILURE() << c.Again << " was accepted";
      } catch (const Exception& e) {
        EXPECT_STREQ("Exception", e.ClassName());
        EXPECT_EQ("TRegOptions.AddOption failed", e.Message());
      }
      EXPECT_EQ(std::vector<std::string>{"DBVersion"}, Names(options.Options())) << c.Again;
      EXPECT_EQ(rtString, options.Options().Objects(0));
      // The set stays usable.
      EXPECT_TRUE(options.AddOption("Other", rtNone));
    } else {
      EXPECT_TRUE(options.AddOption(c.Again, static_cast<TRegOptionType>(200)));
      EXPECT_EQ((std::vector<std::string>{"DBVersion", c.Again}), Names(options.Options()));
    }
  }
}

TEST(RegOptionsPass, CreatesWhatIsMissingAndNothingElse) {
  struct Case {
    std::string Title;
    std::vector<TOption> Options;
    std::vector<TRegFileValue> Present;  // under the key before the pass; key missing when empty
    std::string RefuseWriteOf;
    bool RefuseOpen = false;
    bool ThrowOnOpen = false;
    std::string ErrorClass;  // empty: the pass succeeds
    std::string Error;
    std::vector<std::string> Writes;
  };
  const std::vector<TOption> all = {
      {"S", rtString}, {"I", rtInteger}, {"D", rtDateTime}, {"B", rtBoolean}};
  const std::vector<TRegFileValue> foreign = {{"s", REG_DWORD, "\x07\0\0\0"},
                                              {"I", REG_SZ, std::string("text\0", 5)},
                                              {"D", REG_SZ, std::string("\0", 1)},
                                              {"b", 0x42, "raw"}};
  const Case cases[] = {
      {"missing key", all, {}, "", false, false, "", "", {"S", "I", "D", "B"}},
      {"all present in other types", all, foreign, "", false, false, "", "", {}},
      {"one deleted by hand",
       all,
       {foreign[0], foreign[1], foreign[3]},
       "",
       false,
       false,
       "",
       "",
       {"D"}},
      {"empty list", {}, {}, "", false, false, "", "", {}},
      {"rtNone present",
       {{"N", rtNone}, {"S", rtString}},
       {{"n", REG_SZ, std::string("\0", 1)}},
       "",
       false,
       false,
       "",
       "",
       {"S"}},
      {"rtNone missing",
       {{"S", rtString}, {"N", rtNone}, {"I", rtInteger}},
       {},
       "",
       false,
       false,
       "Exception",
       "reg option of type rtNone",
       {"S"}},
      {"unknown type present",
       {{"U", static_cast<TRegOptionType>(5)}},
       {{"U", REG_DWORD, kZero4}},
       "",
       false,
       false,
       "",
       "",
       {}},
      {"unknown type missing",
       {{"S", rtString}, {"U", static_cast<TRegOptionType>(255)}, {"I", rtInteger}},
       {},
       "",
       false,
       false,
       "Exception",
       "reg option of unknown type",
       {"S"}},
      {"refused write",
       all,
       {},
       "D",
       false,
       false,
       "ERegistryException",
       "Failed to set data for 'D'",
       {"S", "I"}},
      {"key refused",
       all,
       {},
       "",
       true,
       false,
       "ERegistryException",
       "Failed to set data for 'S'",
       {}},
      {"key refused, rtNone first",
       {{"N", rtNone}, {"S", rtString}},
       {},
       "",
       true,
       false,
       "Exception",
       "reg option of type rtNone",
       {}},
      {"opening raised",
       all,
       {},
       "",
       false,
       true,
       "ERegistryException",
       "Failed to set data for 'S'",
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Title);
    TFakeRegistry fake;
    if (!c.Present.empty()) fake.State.File.Keys[fake.State.File.AddKey(kKey)].Values = c.Present;
    fake.State.RefuseWriteOf = c.RefuseWriteOf;
    fake.State.RefuseOpen = c.RefuseOpen;
    fake.State.ThrowOnOpen = c.ThrowOnOpen;
    TRegOptions options;
    options.SetPath(HKEY_LOCAL_MACHINE, "\\" + kKey + "\\");
    for (const TOption& o : c.Options) options.AddOption(o.Name, o.Type);

    std::string errorClass, error;
    try {
      options.CreateMissingValues();
    } catch (const Exception& e) {
      errorClass = e.ClassName();
      error = e.Message();
      if (const auto* r = dynamic_cast<const ERegistryException*>(&e)) {
        EXPECT_FALSE(r->Detail().empty());
      }
    }
    EXPECT_EQ(c.ErrorClass, errorClass);
    EXPECT_EQ(c.Error, error);
    EXPECT_EQ(c.Writes, fake.State.Writes);
    EXPECT_EQ(std::vector<std::string>{kKey + "\\"}, fake.State.Opens) << "one open per pass";
    // The wrapper is gone and its key closed, whatever happened.
    EXPECT_EQ(nullptr, options.Registry());
    EXPECT_EQ(0, fake.State.OpenKeys);

    if (c.RefuseOpen || c.ThrowOnOpen) {
      EXPECT_EQ(nullptr, fake.Key(kKey));
      continue;
    }
    TRegFileKey* key = fake.Key(kKey);
    ASSERT_NE(nullptr, key) << "the key is created";
    // Values present before keep type and content.
    for (const TRegFileValue& before : c.Present) {
      const TRegFileValue* after = TRegFile::FindValue(*key, before.Name);
      ASSERT_NE(nullptr, after);
      EXPECT_EQ(before.Name, after->Name);
      EXPECT_EQ(before.Type, after->Type);
      EXPECT_EQ(before.Data, after->Data);
    }
    // Written values carry the default of their type.
    for (const std::string& name : c.Writes) {
      const TRegFileValue* v = TRegFile::FindValue(*key, name);
      ASSERT_NE(nullptr, v);
      TRegOptionType type = rtNone;
      for (const TOption& o : c.Options) {
        if (o.Name == name) type = o.Type;
      }
      switch (type) {
        case rtString:
          EXPECT_EQ(REG_SZ, v->Type);
          EXPECT_EQ(std::string(1, '\0'), v->Data);
          break;
        case rtInteger:
        case rtBoolean:
          EXPECT_EQ(REG_DWORD, v->Type) << name;
          EXPECT_EQ(kZero4, v->Data);
          break;
        case rtDateTime:
          EXPECT_EQ(REG_BINARY, v->Type);
          EXPECT_EQ(kZero8, v->Data);
          break;
        default:
          ADD_FAILURE() << name << " should not be written";
      }
    }
  }
}

TEST(RegOptionsPass, OpenAndCloseMustAlternate) {
  TFakeRegistry fake;
  TRegOptions options;
  options.SetPath(HKEY_CURRENT_USER, "\\" + kKey);
  ASSERT_NE(nullptr, options.OpenRegistry());
  EXPECT_EQ(1, fake.State.OpenKeys);
  try {
    options.OpenRegistry();
    ADD_FAILURE() << "second open accepted";
  } catch (const EAssertionFailed& e) {
    EXPECT_EQ("Registry not destroyed", e.Message());
  }
  EXPECT_TRUE(options.CloseRegistry());
  EXPECT_EQ(0, fake.State.OpenKeys);
  EXPECT_EQ(nullptr, options.Registry());
  EXPECT_NE(nullptr, options.OpenRegistry());
  EXPECT_TRUE(options.CloseRegistry());
  EXPECT_TRUE(options.CloseRegistry());  // closing twice is harmless
}

TEST(RegOptionsPass, SetPathTakesEffectOnTheNextPass) {
  TFakeRegistry fake;
  TRegOptions options;
  options.AddOption("V", rtInteger);
  options.SetPath(HKEY_LOCAL_MACHINE, "\\A");
  options.CreateMissingValues();
  options.SetPath(HKEY_USERS, "\\B");
  EXPECT_EQ(HKEY_USERS, options.RootKey());
  EXPECT_EQ("\\B", options.Path());
  options.CreateMissingValues();
  EXPECT_EQ((std::vector<std::string>{"A", "B"}), fake.State.Opens);
  EXPECT_EQ((std::vector<std::string>{"V", "V"}), fake.State.Writes);
}

TEST(RegistryWrapper, WritesTheBytesTheRegistryHolds) {
  using namespace std::string_literals;
  TFakeRegistry fake;
  TRegistry registry;
  EXPECT_EQ(HKEY_CURRENT_USER, registry.RootKey());
  // No key yet: every write is refused, and says where.
  try {
    registry.WriteInteger("N", 1);
    ADD_FAILURE() << "write without a key accepted";
  } catch (const ERegistryException& e) {
    EXPECT_EQ("Failed to set data for 'N'", e.Message());
    EXPECT_NE(std::string::npos, e.Detail().find("fake store")) << e.Detail();
  }
  EXPECT_FALSE(registry.ValueExists("N"));
  registry.SetRootKey(HKEY_LOCAL_MACHINE);
  ASSERT_TRUE(registry.OpenKey("\\Software\\K", true));
  EXPECT_EQ(std::vector<std::string>{"Software\\K"}, fake.State.Opens)
      << "leading backslash dropped";
  registry.WriteInteger("Int", -2);
  registry.WriteBool("True", true);
  registry.WriteBool("False", false);
  registry.WriteString("Text", "ab");
  registry.WriteDateTime("When", 1.5);
  const TRegFileValue expected[] = {
      {"Int", REG_DWORD, "\xfe\xff\xff\xff"s},
      {"True", REG_DWORD, "\x01\0\0\0"s},
      {"False", REG_DWORD, "\0\0\0\0"s},
      {"Text", REG_SZ, "ab\0"s},
      {"When", REG_BINARY, "\0\0\0\0\0\0\xf8\x3f"s},
  };
  TRegFileKey* key = fake.Key("Software\\K");
  ASSERT_NE(nullptr, key);
  for (const TRegFileValue& e : expected) {
    const TRegFileValue* v = TRegFile::FindValue(*key, e.Name);
    ASSERT_NE(nullptr, v) << e.Name;
    EXPECT_EQ(e.Type, v->Type) << e.Name;
    EXPECT_EQ(e.Data, v->Data) << e.Name;
    EXPECT_TRUE(registry.ValueExists(e.Name));
  }
  EXPECT_EQ(1, fake.State.OpenKeys);
  registry.CloseKey();
  EXPECT_EQ(0, fake.State.OpenKeys);
  EXPECT_FALSE(registry.ValueExists("Int")) << "no key is current";
}

TEST(RootKeyNameTest, NamesTheFourRootsOnly) {
  const std::pair<HKEY, std::string> cases[] = {
      {HKEY_CLASSES_ROOT, "HKEY_CLASSES_ROOT"},
      {HKEY_CURRENT_USER, "HKEY_CURRENT_USER"},
      {HKEY_LOCAL_MACHINE, "HKEY_LOCAL_MACHINE"},
      {HKEY_USERS, "HKEY_USERS"},
      {HKEY_PERFORMANCE_DATA, ""},
      {HKEY_CURRENT_CONFIG, ""},
      {HKEY_DYN_DATA, ""},
      {0, ""},
      {0x7FFFFFFFu, ""},
  };
  for (const auto& [key, name] : cases) EXPECT_EQ(name, RootKeyName(key)) << key;
}

}  // namespace
}  // namespace quorvix
