// The identity under which an application keeps its settings in the registry:
// the levels of its registry paths, its name, the four paths built from the
// levels, and the version strings of the running executable.
#pragma once

#include <string>

#include "CommandLine.h"

namespace quorvix {

struct TRegInfo {
  std::string Company = "Brintova";
  std::string Project = "Custom Project";
  std::string Util = "Util 1";
  std::string FormSettings = "Form settings";
};

struct TCurrFileVersion {
  std::string CompanyName;
  std::string FileDescription;
  std::string FileVersion;
  std::string InternalName;
  std::string LegalCopyright;
  std::string OriginalFilename;
  std::string ProductName;
  std::string ProductVersion;
};

extern TRegInfo RegInfo;
extern std::string AppName;  // "Custom application" until start-up replaces it

// Empty until BuildRegPaths; each begins and ends with a backslash and holds
// no root key.
extern std::string CompanyRegPath;
extern std::string ProjectRegPath;
extern std::string UtilRegPath;
extern std::string FormSettingsRegPath;

extern TCurrFileVersion CurrFileVersion;

// Rebuilds the four paths from RegInfo: "\Software\" and the levels, each
// followed by a backslash, where every pair of adjacent backslashes then
// counts as one (scanning left to right, so three become two).
void BuildRegPaths();

// Fills CurrFileVersion from the running executable's version resource; a
// missing string leaves its field empty. Never raises.
void ReadCurrFileVersion();

// Module start-up: reads the version strings, nothing else.
void brvAppConstsStartup(const TCommandLine& CommandLine);
// Module shut-down: releases the module's strings, which puts every value
// back to its state at program load.
void brvAppConstsShutdown() noexcept;

}  // namespace quorvix
