/*
 * Checks how start-up gives the program its identity: the registry paths built from the names in
 * RegInfo, the version strings, the application name, the default settings and the custom
 * configuration file. All of this is global state, so the fixture resets it around each test.
 * Tests that start the program up first put a TFakeRegistry in place, whose State records the keys
 * opened and the values written. Some call the start-up functions directly; others go through
 * RunProgram, to see the order of its steps and how a failure ends the run.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "AppConsts.h"
#include "FakeRegistry.h"
#include "MainFunc.h"
#include "ProgramOutput.h"
#include "Settings.h"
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
    // The reverse of the start-up order, in which brvAppConsts comes first.
    AppConstsShutdown();
    brvAppConstsShutdown();
  }
};

using BuildRegPathsTest = Identity;

// The expected paths follow one rule: the names are joined with a backslash after each, then every
// pair of backslashes becomes one in a single pass, so a run of n leaves n/2, rounded up. With all
// four names empty, the company path ends in a run of 2, and the next three in runs of 3, 4 and 5,
// which leave 1, 2, 2 and 3.
TEST_F(BuildRegPathsTest, CollapsesAdjacentBackslashPairs) {
  struct Case {
    // A row that gives {} keeps the default names of TRegInfo itself.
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
    // RegInfo is not set again between the passes, so a build that changed it or added to the
    // earlier paths would fail the second.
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
  // The values at program load, which the fixture must have restored; the later checks show which
  // start-up function changes them.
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
  // One open serves all the settings, and the store is given the path without its leading
  // backslash.
  EXPECT_EQ(std::vector<std::string>{"Software\\Brintova\\Velmora\\Quorvix\\"}, fake.State.Opens);

  const TRegistryFileKey* key = fake.Key("Software\\Brintova\\Velmora\\Quorvix");
  ASSERT_NE(nullptr, key);
  // Must stop the test on a mismatch: the loop below runs to the key's own count and would read
  // past the end of a shorter kExpectedSettings.
  ASSERT_EQ(std::size(test::kExpectedSettings), key->Values.size());
  for (std::size_t i = 0; i < key->Values.size(); ++i) {
    const test::TExpectedSetting& expected = test::kExpectedSettings[i];
    EXPECT_EQ(expected.Name, key->Values[i].Name);
    EXPECT_EQ(expected.Type, key->Values[i].Type) << expected.Name;
    EXPECT_EQ(test::DefaultData(expected.Type), key->Values[i].Data) << expected.Name;
  }
  // Every level of the key exists.
  for (const char* level : {"Software", "Software\\Brintova", "Software\\Brintova\\Velmora"}) {
    EXPECT_NE(nullptr, fake.Key(level)) << level;
  }
}

// The start-up order: AppConsts names the application after the version
// strings that brvAppConsts has just read, not after whatever they held before.
// (This build has no version strings, so the read empties them.)
TEST_F(Identity, StartupReadsTheVersionBeforeTheSettings) {
  TFakeRegistry fake;
  CurrFileVersion.ProductName = "left from before";
  // Static, so that the probe can set it without a capture. The name has to be noted during the
  // run, as the state may be reset by the time RunProgram returns.
  static std::string appNameAfterStartup;
  // Still there after the run if the probe was never called, which an empty string could not show.
  appNameAfterStartup = "no probe";
  std::vector<TModuleStep> steps = ModuleSteps();
  steps.push_back({"probe", [](const TCommandLine&) { appNameAfterStartup = AppName; }, nullptr});
  const TProgramOutcome r = RunProgram(TCommandLine{"quorvix", {}}, steps);
  EXPECT_EQ(0, r.ExitCode) << r.StdErr;
  EXPECT_EQ("", appNameAfterStartup);
  EXPECT_EQ(std::size(test::kExpectedSettings), fake.State.Writes.size());
}

// Two arguments give no configuration file, even when both name the same existing one.
TEST_F(Identity, CustomConfigFileIsTheOnlyArgumentWhenItExists) {
  test::TScratchDir dir;
  test::WriteFileBytes(dir / "conf.txt", "x");
  struct Case {
    std::vector<std::string> Params;
    std::string Expected;
  } cases[] = {
      {{}, ""},
      {{dir / "conf.txt"}, dir / "conf.txt"},
      {{dir / "missing.txt"}, ""},
      {{dir.Path()}, ""},  // a directory is no file
      {{dir / "conf.txt", dir / "conf.txt"}, ""},
  };
  for (const Case& c : cases) {
    // A new store for each row, so that no start-up finds the settings of the row before.
    TFakeRegistry fake;
    AppConstsStartup(TCommandLine{"quorvix", c.Params});
    EXPECT_EQ(c.Expected, CustomConfigFile) << c.Params.size();
    AppConstsShutdown();
    EXPECT_EQ("", CustomConfigFile);
  }
}

TEST_F(Identity, RefusedStoreEndsTheRunBeforeAnyConversion) {
  test::TScratchDir dir;
  // The input exists, so its absence cannot be why the run ends without a report.
  test::WriteFileBytes(dir / "in.txt", "#Section - S\nA\nQQ==\n\n");
  TFakeRegistry fake;
  fake.State.RefuseOpen = true;
  const TProgramOutcome r = RunProgram(TCommandLine{"quorvix", {dir / "in.txt"}});
  EXPECT_EQ(217, r.ExitCode);
  EXPECT_TRUE(test::IsRuntimeError217Line(r.StdOut));
  // The message names the module that failed, then the setting, then in brackets the store and its
  // reason.
  EXPECT_EQ(
      "quorvix: start-up failed in AppConsts: Failed to set data for 'DBVersion' "
      "(fake store: fake store refused the key)\n",
      r.StdErr);
  // The one entry is in.txt itself.
  EXPECT_EQ(1u, dir.EntryCount()) << "no report";
  EXPECT_TRUE(fake.State.Writes.empty());
  // Start-up state is back to program load: a later run starts afresh.
  EXPECT_EQ("Custom application", AppName);
  // Empty again too, though start-up had to build this path before it could open the key.
  EXPECT_EQ("", UtilRegPath);
}

}  // namespace
}  // namespace quorvix
