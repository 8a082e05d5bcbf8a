#include "CommandLine.h"

namespace quorvix {

// The arguments arrive already split; they are taken as they are.
TCommandLine GetProcessCommandLine(int argc, char** argv) {
  TCommandLine cl;
  if (argc > 0 && argv[0]) cl.ProgramPath = argv[0];
  for (int i = 1; i < argc; ++i) cl.Params.emplace_back(argv[i]);
  return cl;
}

}  // namespace quorvix
