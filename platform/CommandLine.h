// The program's arguments: argument 0 is the program's own path, arguments 1
// and up come from the command line.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quorvix {

struct TCommandLine {
  std::string ProgramPath;
  std::vector<std::string> Params;  // arguments 1 and up

  int ParamCount() const { return static_cast<int>(Params.size()); }
  // Argument Index; 0 is ProgramPath; past the end gives the empty string.
  std::string ParamStr(int Index) const;
};

// Splits a raw command line. Separators are the bytes 1 to 32; empty quoted
// pairs where an argument would begin are skipped; a double quote opens a
// stretch in which separators belong to the argument; quotes are removed and
// there is no escape character. The first token (the program's name) is
// dropped, and the list ends at the first argument that comes out empty.
// IsLeadByte, when given, keeps a multi-byte character's bytes together.
std::vector<std::string> SplitCommandLine(std::string_view Raw,
                                          bool (*IsLeadByte)(unsigned char) = nullptr);

// The arguments of this process, as the system hands them over.
TCommandLine GetProcessCommandLine(int argc, char** argv);

}  // namespace quorvix
