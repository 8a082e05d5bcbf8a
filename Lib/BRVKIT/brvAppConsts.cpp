/*
 * Holds the process-wide identity values and derives the registry paths from them. The version
 * strings are read at start-up, while the paths stay empty until a caller has set RegInfo and asks
 * for them to be built. Nothing here rebuilds a path when RegInfo changes later, so such a change
 * needs another build. Shutdown resets the same globals.
 */
#include "brvAppConsts.h"

#include <string_view>
#include <vector>

#include "Version.h"

namespace quorvix {

TRegInfo RegInfo;
std::string AppName = "Custom application";
std::string CompanyRegPath;
std::string ProjectRegPath;
std::string UtilRegPath;
std::string FormSettingsRegPath;
TCurrFileVersion CurrFileVersion;

namespace {

std::string CollapseBackslashPairs(const std::string& Raw) {
  std::string out;
  out.reserve(Raw.size());
  for (std::size_t i = 0; i < Raw.size(); ++i) {
    out.push_back(Raw[i]);
    // The pair is consumed whole; the backslash kept is not looked at again.
    if (Raw[i] == '\\' && i + 1 < Raw.size() && Raw[i + 1] == '\\') ++i;
  }
  return out;
}

}  // namespace

void BuildRegPaths() {
  // The longer paths grow from the uncollapsed strings, and an empty level leaves two adjacent
  // backslashes: with Util empty, "\Software\A\B\\" collapses to "\Software\A\B\", the same as
  // ProjectRegPath.
  const std::string company = "\\Software\\" + RegInfo.Company + "\\";
  const std::string project = company + RegInfo.Project + "\\";
  const std::string util = project + RegInfo.Util + "\\";
  const std::string formSettings = util + RegInfo.FormSettings + "\\";
  CompanyRegPath = CollapseBackslashPairs(company);
  ProjectRegPath = CollapseBackslashPairs(project);
  UtilRegPath = CollapseBackslashPairs(util);
  FormSettingsRegPath = CollapseBackslashPairs(formSettings);
}

void ReadCurrFileVersion() {
  static const std::vector<std::string_view> kKeys = {
      "CompanyName",    "FileDescription",  "FileVersion", "InternalName",
      "LegalCopyright", "OriginalFilename", "ProductName", "ProductVersion"};
  std::vector<std::string> values = ReadExecutableVersionStrings(kKeys);
  // Guarantees one value per key, so that the loop below cannot index past a shorter result.
  values.resize(kKeys.size());
  // Must stay in the order of kKeys, since values are matched to fields by position alone.
  std::string* fields[] = {&CurrFileVersion.CompanyName,    &CurrFileVersion.FileDescription,
                           &CurrFileVersion.FileVersion,    &CurrFileVersion.InternalName,
                           &CurrFileVersion.LegalCopyright, &CurrFileVersion.OriginalFilename,
                           &CurrFileVersion.ProductName,    &CurrFileVersion.ProductVersion};
  for (std::size_t i = 0; i < kKeys.size(); ++i) *fields[i] = std::move(values[i]);
}

void brvAppConstsStartup(const TCommandLine&) {
  ReadCurrFileVersion();
}

void brvAppConstsShutdown() noexcept {
  try {
    RegInfo = TRegInfo{};
    AppName = "Custom application";
  } catch (...) {
    // Out of memory at exit: the values are left as they are.
  }
  CompanyRegPath.clear();
  ProjectRegPath.clear();
  UtilRegPath.clear();
  FormSettingsRegPath.clear();
  CurrFileVersion = TCurrFileVersion{};
}

}  // namespace quorvix
