/*
 * Sets the program's registry identity, creates its absent settings and accepts an optional
 * configuration file path. It relies on the version strings having been read already and on
 * RegInfo.Company, which it leaves as it finds it. A failure while creating values ends start-up
 * before the command line is looked at.
 */
#include "AppConsts.h"

#include "Files.h"
#include "brvAppConsts.h"
#include "brvLogs.h"

namespace quorvix {

const TSetting kSettings[22] = {
    {"DBVersion", rtString},        {"DBServer", rtString},
    {"DBDatabase", rtString},       {"DBFile", rtString},
    {"DBUser", rtString},           {"DBPassword", rtString},
    {"ProcessInterval", rtInteger}, {"ProcessLastTime", rtDateTime},
    {"ProcessRetry", rtInteger},    {"OnlineWebSiteRoot", rtString},
    {"SyncUrl", rtString},          {"ClearUrl", rtString},
    {"MailAlertAddr", rtString},    {"MailHost", rtString},
    {"MailPort", rtString},         {"MailAuthType", rtInteger},
    {"MailHelo", rtString},         {"MailUser", rtString},
    {"MailPass", rtString},         {"MailFrom", rtString},
    {"MailSubject", rtString},      {"ManualMode", rtBoolean},
};

std::unique_ptr<TRegOptions> RegOptions;
std::string CustomConfigFile;

void AppConstsStartup(const TCommandLine& CommandLine) {
  AppName = CurrFileVersion.ProductName;
  RegInfo.Project = "Velmora";
  RegInfo.Util = "Quorvix";
  RegInfo.FormSettings = "Settings";
  // Must come after the RegInfo levels are set and before UtilRegPath is handed to SetPath, which
  // stores its own copy.
  BuildRegPaths();

  RegOptions = std::make_unique<TRegOptions>();
  RegOptions->SetPath(HKEY_LOCAL_MACHINE, UtilRegPath);
  for (const TSetting& setting : kSettings) RegOptions->AddOption(setting.Name, setting.Type);
  RegOptions->CreateMissingValues();

  // With two or more arguments, none is taken as a configuration file.
  if (CommandLine.ParamCount() == 1) {
    CustomConfigFile = CommandLine.ParamStr(1);
    LogFmt("Custom config specified \"%s\"", {CustomConfigFile});
    if (!FileExists(CustomConfigFile)) {
      CustomConfigFile.clear();
      Log("Custom config not exists");
    }
  }
}

void AppConstsShutdown() noexcept {
  CustomConfigFile.clear();
}

}  // namespace quorvix
