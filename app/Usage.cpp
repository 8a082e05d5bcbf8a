/*
 * Matches argument 1 against fixed spellings and holds the texts printed in reply. InfoRequest
 * names the request, and InfoText turns it into a string that opens, for help, with UsageLine, so
 * the help and a run without an argument show the same line.
 */
#include "Usage.h"

#include <string_view>

#include "Files.h"

#ifndef QUORVIX_VERSION
#error "QUORVIX_VERSION comes from project(VERSION) in CMakeLists.txt"
#endif

namespace quorvix {

namespace {

constexpr std::string_view kHelpNames[] = {"--help", "-h", "-?", "/?"};
constexpr std::string_view kVersionName = "--version";

// Follows UsageLine directly: the seven blanks at the start are as wide as "usage: ", which lines
// up the two forms of the command.
constexpr std::string_view kHelpBody =
    "       quorvix --help | --version\n"
    "\n"
    "Converts SECTION-FILE, a text file of named tables whose cells are Base64\n"
    "text, into a framed text report beside it: the name with its extension\n"
    "replaced by .fmt.txt (data.txt gives data.fmt.txt). Only the first\n"
    "argument is used.\n"
    "\n"
    "Every run first makes sure that the program's 22 settings exist in its\n"
    "settings store: the registry key\n"
    "HKEY_LOCAL_MACHINE\\Software\\Brintova\\Velmora\\Quorvix on Windows, a folder\n"
    "of files elsewhere ($QUORVIX_REGISTRY_DIR, by default\n"
    "~/.config/quorvix/registry).\n"
    "\n"
    "Exit status: 0 when the report is written (or without an argument); 2 when\n"
    "the file cannot be converted, with the reason on standard error; 217 when\n"
    "the settings store cannot be created, read or written.\n";

}  // namespace

TInfoRequest InfoRequest(const TCommandLine& CommandLine) {
  if (CommandLine.ParamCount() < 1) return TInfoRequest::None;
  const std::string arg = CommandLine.ParamStr(1);
  TInfoRequest request = TInfoRequest::None;
  for (const std::string_view name : kHelpNames) {
    if (arg == name) request = TInfoRequest::Help;
  }
  if (arg == kVersionName) request = TInfoRequest::Version;
  // Tested last, so the file system is asked only when the argument matched a spelling; an
  // ordinary file name costs no lookup here.
  if (request != TInfoRequest::None && FileExists(arg)) return TInfoRequest::None;
  return request;
}

std::string InfoText(TInfoRequest Request) {
  switch (Request) {
    case TInfoRequest::Help:
      return UsageLine() + std::string(kHelpBody);
    case TInfoRequest::Version:
      // The compiler joins the adjacent literals, so QUORVIX_VERSION must be defined as a quoted
      // string.
      return "quorvix " QUORVIX_VERSION "\n";
    case TInfoRequest::None:
      break;
  }
  return std::string();
}

std::string UsageLine() {
  return "usage: quorvix SECTION-FILE\n";
}

}  // namespace quorvix
