// The program's start-up configuration: its registry identity, and the 22
// settings that must exist under the key
// HKEY_LOCAL_MACHINE\Software\Brintova\Velmora\Quorvix.
// Nothing in the program reads the settings back.
#pragma once

#include <memory>
#include <string>

#include "CommandLine.h"
#include "brvRegOptions.h"

namespace quorvix {

struct TSetting {
  const char* Name;
  TRegOptionType Type;
};

// The settings in declaration order.
extern const TSetting kSettings[22];

// Created at start-up and kept to the end of the process.
extern std::unique_ptr<TRegOptions> RegOptions;
// Argument 1 when it is the only argument and names an existing file.
extern std::string CustomConfigFile;

// Module start-up: identity, paths, options, missing values, then the custom
// configuration file. Raises when a value cannot be created.
void AppConstsStartup(const TCommandLine& CommandLine);
void AppConstsShutdown() noexcept;

}  // namespace quorvix
