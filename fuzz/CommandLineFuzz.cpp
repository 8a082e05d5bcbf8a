// Arbitrary bytes as a raw command line through the splitter: no argument is
// empty or holds a NUL or a quote, and arguments written back each in quotes
// split into the same list. With a multi-byte code page's lead bytes the
// splitter must still stay within the line.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "CommandLine.h"
#include "Finding.h"

using quorvix::fuzz::Finding;

namespace {

// The lead bytes of the double-byte code pages of East Asia.
bool IsLeadByte(unsigned char c) {
  return c >= 0x81 && c <= 0xFE;
}

void CheckArguments(const std::vector<std::string>& Params, bool Quotes) {
  for (const std::string& p : Params) {
    if (p.empty()) Finding("an empty argument");
    if (p.find('\0') != std::string::npos) Finding("an argument holds a NUL");
    if (!Quotes && p.find('"') != std::string::npos) Finding("an argument holds a quote");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  const std::string_view raw(reinterpret_cast<const char*>(Data), Size);
  const std::vector<std::string> params = quorvix::SplitCommandLine(raw);
  CheckArguments(params, false);

  std::string again = "quorvix";
  for (const std::string& p : params) again.append(" \"").append(p).append("\"");
  if (quorvix::SplitCommandLine(again) != params)
    Finding("the arguments, each quoted, split into another list");

  // A lead byte takes the byte after it along, a quote included.
  CheckArguments(quorvix::SplitCommandLine(raw, IsLeadByte), true);
  return 0;
}
