// What the program says about itself: the usage line of a run without an
// argument, and the answers to a request for help or for the version.
#pragma once

#include <string>

#include "CommandLine.h"

namespace quorvix {

enum class TInfoRequest { None, Help, Version };

// What argument 1 asks for: help for "--help", "-h", "-?" and "/?", the
// version for "--version", but only while no file of that name exists (an
// existing one is a section file to convert). Later arguments are not looked
// at. Touches nothing, so it may run before the start-up steps.
TInfoRequest InfoRequest(const TCommandLine& CommandLine);

// The answer to Request, for standard output; empty for TInfoRequest::None.
std::string InfoText(TInfoRequest Request);

// "usage: quorvix SECTION-FILE" and LF, for a run without an argument.
std::string UsageLine();

}  // namespace quorvix
