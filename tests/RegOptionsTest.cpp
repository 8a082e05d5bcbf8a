/*
 * Checks how options declared by name and type turn into registry values, with a fake store
 * standing in for the registry. Nothing hands the fake to the code under test: creating a
 * TFakeRegistry first is enough, and its State then both steers the store (refused opens and
 * writes) and records what reached it. Most pass rules sit in one table, which RunPass plays
 * through TRegOptions and ExpectStored compares with the stored bytes. The remaining tests cover
 * declaring options, the open and close order, the wrapper's byte formats and the root key names.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FakeRegistry.h"
#include "Raises.h"
#include "SysUtils.h"
#include "brvRegOptions.h"

namespace quorvix {
namespace {

using test::TFakeRegistry;

// Kept without a leading backslash, the form in which the fake files its keys; tests that set a
// path add the backslash themselves.
const std::string kKey = "Software\\Maker\\App";
const std::string kZero8(8, '\0');
const std::string kZero4(4, '\0');

struct TOption {
  std::string Name;
  TRegOptionType Type;
};

// Copies the list into a vector, so that one comparison covers count, order and exact spelling.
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
      EXPECT_TRUE(test::Raises<Exception>([&] { options.AddOption(c.Again, rtInteger); },
                                          "TRegOptions.AddOption failed"))
          << c.Again;
      // The raise must come before any change: neither the spelling nor the type of the first
      // declaration gives way to the rtInteger of the second.
      EXPECT_EQ(std::vector<std::string>{"DBVersion"}, Names(options.Options())) << c.Again;
      EXPECT_EQ(rtString, options.Options().Objects(0));
      // The set stays usable.
      EXPECT_TRUE(options.AddOption("Other", rtNone));
    } else {
      // Declaring does not check the type, so even 200 is accepted. An unknown type matters only
      // in a pass that finds the value missing.
      EXPECT_TRUE(options.AddOption(c.Again, static_cast<TRegOptionType>(200)));
      EXPECT_EQ((std::vector<std::string>{"DBVersion", c.Again}), Names(options.Options()));
    }
  }
}

// One pass of CreateMissingValues over a fake store: what is there before, what
// the store refuses, and what the pass must leave behind.
struct TPassCase {
  std::string Title;
  std::vector<TOption> Options;
  std::vector<TRegistryFileValue> Present;  // under the key before the pass; key missing when empty
  std::string RefuseWriteOf;
  bool RefuseOpen = false;
  bool ThrowOnOpen = false;
  std::string ErrorClass;  // empty: the pass succeeds
  std::string Error;
  std::vector<TRegistryFileValue> Written;  // in the order written, with the bytes stored
};

// Both strings stay empty when the pass returns without raising.
struct TPassOutcome {
  std::string ErrorClass;
  std::string Error;
};

// Prepares the fake, declares the options in the case's order and runs one pass. The caller owns
// the fake, so it can still inspect the writes and the key afterwards.
TPassOutcome RunPass(const TPassCase& c, TFakeRegistry& fake) {
  if (!c.Present.empty()) fake.State.File.Keys[fake.State.File.AddKey(kKey)].Values = c.Present;
  fake.State.RefuseWriteOf = c.RefuseWriteOf;
  fake.State.RefuseOpen = c.RefuseOpen;
  fake.State.ThrowOnOpen = c.ThrowOnOpen;
  TRegOptions options;
  // The backslash in front is dropped on opening and the one behind is kept, which is why the
  // recorded open below is kKey plus a backslash.
  options.SetPath(HKEY_LOCAL_MACHINE, "\\" + kKey + "\\");
  for (const TOption& o : c.Options) options.AddOption(o.Name, o.Type);
  TPassOutcome outcome;
  try {
    options.CreateMissingValues();
  } catch (const Exception& e) {
    outcome = {e.ClassName(), e.Message()};
    // The outcome has no field for the detail text, which only ERegistryException carries, so it
    // is checked here while the exception is at hand.
    if (const auto* r = dynamic_cast<const ERegistryException*>(&e)) {
      EXPECT_FALSE(r->Detail().empty());
    }
  }
  // The wrapper is gone and its key closed, whatever happened.
  EXPECT_EQ(nullptr, options.Registry());
  EXPECT_EQ(0, fake.State.OpenKeys);
  // Holds for refused and raising opens too, so the attempt is recorded, and a failed open is not
  // tried again for the next option.
  EXPECT_EQ(std::vector<std::string>{kKey + "\\"}, fake.State.Opens) << "one open per pass";
  return outcome;
}

// Values present before keep type and content; written ones hold the bytes
// the case expects.
void ExpectStored(TRegistryFileKey& key, const std::vector<TRegistryFileValue>& values) {
  // A failed ASSERT leaves only this helper; the calling test goes on with its next check.
  for (const TRegistryFileValue& expected : values) {
    const TRegistryFileValue* stored = TRegistryFile::FindValue(key, expected.Name);
    ASSERT_NE(nullptr, stored) << expected.Name;
    // Exact spelling counts: a value present as 's' must not be renamed to the 'S' of its option.
    EXPECT_EQ(expected.Name, stored->Name);
    EXPECT_EQ(expected.Type, stored->Type) << expected.Name;
    EXPECT_EQ(expected.Data, stored->Data) << expected.Name;
  }
}

std::vector<std::string> NamesOf(const std::vector<TRegistryFileValue>& values) {
  std::vector<std::string> out;
  for (const TRegistryFileValue& v : values) out.push_back(v.Name);
  return out;
}

TEST(RegOptionsPass, CreatesWhatIsMissingAndNothingElse) {
  // The four defaults as stored: an empty string is just its terminating zero, integer and boolean
  // are four zero bytes, and a date is the eight bytes of a double 0.0.
  const TRegistryFileValue S{"S", REG_SZ, std::string(1, '\0')};
  const TRegistryFileValue I{"I", REG_DWORD, kZero4};
  const TRegistryFileValue D{"D", REG_BINARY, kZero8};
  const TRegistryFileValue B{"B", REG_DWORD, kZero4};
  const std::vector<TOption> all = {
      {"S", rtString}, {"I", rtInteger}, {"D", rtDateTime}, {"B", rtBoolean}};
  // Each differs in type from its option, and 's' and 'b' in case as well. A pass must still count
  // them as present, since it goes by name alone, ignoring case.
  const std::vector<TRegistryFileValue> foreign = {{"s", REG_DWORD, "\x07\0\0\0"},
                                                   {"I", REG_SZ, std::string("text\0", 5)},
                                                   {"D", REG_SZ, std::string("\0", 1)},
                                                   {"b", 0x42, "raw"}};
  const TPassCase cases[] = {
      {.Title = "missing key", .Options = all, .Written = {S, I, D, B}},
      {.Title = "all present in other types", .Options = all, .Present = foreign},
      {.Title = "one deleted by hand",
       .Options = all,
       .Present = {foreign[0], foreign[1], foreign[3]},
       .Written = {D}},
      {.Title = "empty list"},
      {.Title = "rtNone present",
       .Options = {{"N", rtNone}, {"S", rtString}},
       .Present = {{"n", REG_SZ, std::string("\0", 1)}},
       .Written = {S}},
      {.Title = "rtNone missing",
       .Options = {{"S", rtString}, {"N", rtNone}, {"I", rtInteger}},
       .ErrorClass = "Exception",
       .Error = "reg option of type rtNone",
       .Written = {S}},
      {.Title = "unknown type present",
       .Options = {{"U", static_cast<TRegOptionType>(5)}},
       .Present = {{"U", REG_DWORD, kZero4}}},
      {.Title = "unknown type missing",
       .Options = {{"S", rtString}, {"U", static_cast<TRegOptionType>(255)}, {"I", rtInteger}},
       .ErrorClass = "Exception",
       .Error = "reg option of unknown type",
       .Written = {S}},
      {.Title = "refused write",
       .Options = all,
       .RefuseWriteOf = "D",
       .ErrorClass = "ERegistryException",
       .Error = "Failed to set data for 'D'",
       .Written = {S, I}},
      {.Title = "key refused",
       .Options = all,
       .RefuseOpen = true,
       .ErrorClass = "ERegistryException",
       .Error = "Failed to set data for 'S'"},
      {.Title = "key refused, rtNone first",
       .Options = {{"N", rtNone}, {"S", rtString}},
       .RefuseOpen = true,
       .ErrorClass = "Exception",
       .Error = "reg option of type rtNone"},
      {.Title = "opening raised",
       .Options = all,
       .ThrowOnOpen = true,
       .ErrorClass = "ERegistryException",
       .Error = "Failed to set data for 'S'"},
  };
  for (const TPassCase& c : cases) {
    SCOPED_TRACE(c.Title);
    TFakeRegistry fake;
    const TPassOutcome outcome = RunPass(c, fake);
    EXPECT_EQ(c.ErrorClass, outcome.ErrorClass);
    EXPECT_EQ(c.Error, outcome.Error);
    // Writes holds successful writes only: the refused 'D' does not appear in it.
    EXPECT_EQ(NamesOf(c.Written), fake.State.Writes);
    TRegistryFileKey* key = fake.Key(kKey);
    if (c.RefuseOpen || c.ThrowOnOpen) {
      EXPECT_EQ(nullptr, key);
      continue;
    }
    // The key must exist even for the empty option list, because opening creates it, not the first
    // write.
    ASSERT_NE(nullptr, key) << "the key is created";
    ExpectStored(*key, c.Present);
    ExpectStored(*key, c.Written);
  }
}

TEST(RegOptionsPass, OpenAndCloseMustAlternate) {
  TFakeRegistry fake;
  TRegOptions options;
  options.SetPath(HKEY_CURRENT_USER, "\\" + kKey);
  ASSERT_NE(nullptr, options.OpenRegistry());
  EXPECT_EQ(1, fake.State.OpenKeys);
  // A second open raises but leaves the first wrapper in place, so the close that follows still
  // has a key to release.
  EXPECT_TRUE(
      test::Raises<EAssertionFailed>([&] { options.OpenRegistry(); }, "Registry not destroyed"));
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
  // Were the old path still used, the second pass would open A again, find V there and write
  // nothing; the expected second open and second write rule that out.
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
    // The message names only the value; the store's own reason has to come through in the detail.
    EXPECT_NE(std::string::npos, e.Detail().find("fake store")) << e.Detail();
  }
  // Unlike a write, asking for a value without an open key answers false and does not raise.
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
  // Numbers are stored lowest byte first: -2 is FFFFFFFE, so fe comes first, and 1.5 is the double
  // 3FF8000000000000, so f8 3f come last. Text keeps its terminating zero. The s suffix is needed,
  // as a plain literal would end at its first zero byte.
  const TRegistryFileValue expected[] = {
      {"Int", REG_DWORD, "\xfe\xff\xff\xff"s},
      {"True", REG_DWORD, "\x01\0\0\0"s},
      {"False", REG_DWORD, "\0\0\0\0"s},
      {"Text", REG_SZ, "ab\0"s},
      {"When", REG_BINARY, "\0\0\0\0\0\0\xf8\x3f"s},
  };
  TRegistryFileKey* key = fake.Key("Software\\K");
  ASSERT_NE(nullptr, key);
  for (const TRegistryFileValue& e : expected) {
    const TRegistryFileValue* v = TRegistryFile::FindValue(*key, e.Name);
    ASSERT_NE(nullptr, v) << e.Name;
    EXPECT_EQ(e.Type, v->Type) << e.Name;
    EXPECT_EQ(e.Data, v->Data) << e.Name;
    EXPECT_TRUE(registry.ValueExists(e.Name));
  }
  EXPECT_EQ(1, fake.State.OpenKeys);
  registry.CloseKey();
  EXPECT_EQ(0, fake.State.OpenKeys);
  // The value is still in the store; only the wrapper has lost its current key.
  EXPECT_FALSE(registry.ValueExists("Int")) << "no key is current";
}

TEST(RootKeyNameTest, NamesTheFourRootsOnly) {
  // Other handles, even predefined ones such as HKEY_CURRENT_CONFIG, give an empty name and no
  // exception, so a caller has to handle the empty result.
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
