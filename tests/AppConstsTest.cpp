#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "AppConsts.h"
#include "FakeRegistry.h"
#include "MainFunc.h"
#include "TestFiles.h"
#include "brvAppConsts.h"

namespace quorvix {
namespace {

using test::TFakeRegistry;

// Puts the identity back to its load-time state whatever a test did.
class Identity : public ::testing::Test {
 protected:
  void SetUp() override { brvAppConstsShutdown(); }
  void TearDown() override {
    AppConstsShutdown();
    brvAppConstsShutdown();
  }
};

using BuildRegPathsTest = Identity;

TEST_F(BuildRegPathsTest, CollapsesAdjacentBackslashPairs) {
  struct Case {
    TRegInfo Info;
    std::string Company, Project, Util, FormSettings;
  } cases[] = {
      {{},
       "\\Software\\Brintova\\",
       "\\Software\\Brintova\\Custom Project\\",
       "\\Software\\Brintova\\Custom Project\\Util 1\\",
       "\\Software\\Brintova\\Custom Project\\Util 1\\Form settings\\"},
      {{"Brintova", "Velmora", "Quorvix", "Settings"},
       "\\Software\\Brintova\\",
       "\\Software\\Brintova\\Velmora\\",
       "\\Software\\Brintova\\Velmora\\Quorvix\\",
       "\\Software\\Brintova\\Velmora\\Quorvix\\Settings\\"},
      // An empty util adds no level.
      {{"Brintova", "Velmora", "", "Settings"},
       "\\Software\\Brintova\\",
       "\\Software\\Brintova\\Velmora\\",
       "\\Software\\Brintova\\Velmora\\",
       "\\Software\\Brintova\\Velmora\\Settings\\"},
      // Two empty levels in a row: three backslashes collapse to two.
      {{"Brintova", "", "", "Settings"},
       "\\Software\\Brintova\\",
       "\\Software\\Brintova\\",
       "\\Software\\Brintova\\\\",
       "\\Software\\Brintova\\\\Settings\\"},
      {{"", "", "", ""}, "\\Software\\", "\\Software\\\\", "\\Software\\\\", "\\Software\\\\\\"},
      // A trailing backslash in a level name is absorbed.
      {{"Brintova\\", "Custom Project", "Util 1", "Form settings"},
       "\\Software\\Brintova\\",
       "\\Software\\Brintova\\Custom Project\\",
       "\\Software\\Brintova\\Custom Project\\Util 1\\",
       "\\Software\\Brintova\\Custom Project\\Util 1\\Form settings\\"},
      // Runs of four and five become two and three.
      {{"a\\\\\\", "\\\\b", "", ""},
       "\\Software\\a\\\\",
       "\\Software\\a\\\\\\b\\",
       "\\Software\\a\\\\\\b\\",
       "\\Software\\a\\\\\\b\\\\"},
  };
  for (const Case& c : cases) {
    RegInfo = c.Info;
    for (int pass = 0; pass < 2; ++pass) {  // a second call gives the same paths
      BuildRegPaths();
      EXPECT_EQ(c.Company, CompanyRegPath) << c.Info.Company;
      EXPECT_EQ(c.Project, ProjectRegPath) << c.Info.Project;
      EXPECT_EQ(c.Util, UtilRegPath) << c.Info.Util;
      EXPECT_EQ(c.FormSettings, FormSettingsRegPath) << c.Info.FormSettings;
    }
  }
}

TEST_F(Identity, StartupWithoutVersionResourceEmptiesAppName) {
  TFakeRegistry fake;
  EXPECT_EQ("Custom application", AppName);
  EXPECT_EQ("", CompanyRegPath);
  brvAppConstsStartup(TCommandLine{"quorvix", {}});
  const std::string fields[] = {CurrFileVersion.CompanyName,    CurrFileVersion.FileDescription,
                                CurrFileVersion.FileVersion,    CurrFileVersion.InternalName,
                                CurrFileVersion.LegalCopyright, CurrFileVersion.OriginalFilename,
                                CurrFileVersion.ProductName,    CurrFileVersion.ProductVersion};
  for (const std::string& f : fields) EXPECT_EQ("", f);
  EXPECT_EQ("", CompanyRegPath) << "the module's start-up builds no paths";
  AppConstsStartup(TCommandLine{"quorvix", {}});
  EXPECT_EQ("", AppName);
  EXPECT_EQ("Brintova", RegInfo.Company);
  EXPECT_EQ("\\Software\\Brintova\\Velmora\\Quorvix\\", UtilRegPath);
  EXPECT_EQ("\\Software\\Brintova\\Velmora\\Quorvix\\Settings\\", FormSettingsRegPath);
}

TEST_F(Identity, StartupCreatesTheTwentyTwoSettingsInOrder) {
  TFakeRegistry fake;
  AppConstsStartup(TCommandLine{"quorvix", {}});
  ASSERT_TRUE(RegOptions);
  EXPECT_EQ(HKEY_LOCAL_MACHINE, RegOptions->RootKey());
  EXPECT_EQ("\\Software\\Brintova\\Velmora\\Quorvix\\", RegOptions->Path());
  EXPECT_EQ(nullptr, RegOptions->Registry());
  EXPECT_EQ(std::vector<std::string>{"Software\\Brintova\\Velmora\\Quorvix\\"}, fake.State.Opens);

  const std::string sz(1, '\0'), dword(4, '\0'), binary(8, '\0');
  const std::vector<TRegistryFileValue> expected = {
      {"DBVersion", REG_SZ, sz},
      {"DBServer", REG_SZ, sz},
      {"DBDatabase", REG_SZ, sz},
      {"DBFile", REG_SZ, sz},
      {"DBUser", REG_SZ, sz},
      {"DBPassword", REG_SZ, sz},
      {"ProcessInterval", REG_DWORD, dword},
      {"ProcessLastTime", REG_BINARY, binary},
      {"ProcessRetry", REG_DWORD, dword},
      {"OnlineWebSiteRoot", REG_SZ, sz},
      {"SyncUrl", REG_SZ, sz},
      {"ClearUrl", REG_SZ, sz},
      {"MailAlertAddr", REG_SZ, sz},
      {"MailHost", REG_SZ, sz},
      {"MailPort", REG_SZ, sz},
      {"MailAuthType", REG_DWORD, dword},
      {"MailHelo", REG_SZ, sz},
      {"MailUser", REG_SZ, sz},
      {"MailPass", REG_SZ, sz},
      {"MailFrom", REG_SZ, sz},
      {"MailSubject", REG_SZ, sz},
      {"ManualMode", REG_DWORD, dword},
  };
  const TRegistryFileKey* key = fake.Key("Software\\Brintova\\Velmora\\Quorvix");
  ASSERT_NE(nullptr, key);
  ASSERT_EQ(expected.size(), key->Values.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(expected[i].Name, key->Values[i].Name);
    EXPECT_EQ(expected[i].Type, key->Values[i].Type) << expected[i].Name;
    EXPECT_EQ(expected[i].Data, key->Values[i].Data) << expected[i].Name;
  }
  // Every level of the key exists.
  for (const char* level : {"Software", "Software\\Brintova", "Software\\Brintova\\Velmora"}) {
    EXPECT_NE(nullptr, fake.Key(level)) << level;
  }
}

TEST_F(Identity, CustomConfigFileIsTheOnlyArgumentWhenItExists) {
  test::TScratchDir dir;
  test::Spit(dir / "conf.txt", "x");
  struct Case {
    std::vector<std::string> Params;
    std::string Expected;
  } cases[] = {
      {{}, ""},
      {{dir / "conf.txt"}, dir / "conf.txt"},
      {{dir / "missing.txt"}, ""},
      {{dir.Path().string()}, ""},  // a directory is no file
      {{dir / "conf.txt", dir / "conf.txt"}, ""},
  };
  for (const Case& c : cases) {
    TFakeRegistry fake;
    AppConstsStartup(TCommandLine{"quorvix", c.Params});
    EXPECT_EQ(c.Expected, CustomConfigFile) << c.Params.size();
    AppConstsShutdown();
    EXPECT_EQ("", CustomConfigFile);
  }
}

TEST_F(Identity, RefusedStoreEndsTheRunBeforeAnyConversion) {
  test::TScratchDir dir;
  test::Spit(dir / "in.txt", "#Section - S\nA\nQQ==\n\n");
  TFakeRegistry fake;
  fake.State.RefuseOpen = true;
  const TProgramOutcome r = RunProgram(TCommandLine{"quorvix", {dir / "in.txt"}});
  EXPECT_EQ(217, r.ExitCode);
  ASSERT_EQ(31u, r.StdOut.size()) << r.StdOut;
  EXPECT_EQ("Runtime error 217 at ", r.StdOut.substr(0, 21));
  EXPECT_EQ("\r\n", r.StdOut.substr(29));
  EXPECT_EQ(
      "quorvix: start-up failed in AppConsts: Failed to set data for 'DBVersion' "
      "(fake store: fake store refused the key)\n",
      r.StdErr);
  EXPECT_EQ(1u, dir.EntryCount()) << "no report";
  EXPECT_TRUE(fake.State.Writes.empty());
  // Start-up state is back to program load: a later run starts afresh.
  EXPECT_EQ("Custom application", AppName);
  EXPECT_EQ("", UtilRegPath);
}

}  // namespace
}  // namespace quorvix
