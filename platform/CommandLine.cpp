/*
 * Splits a raw command line into arguments and looks them up by number. SplitCommandLine calls
 * NextParam repeatedly, each call resuming at the position the last one returned, and ParamStr
 * reads the finished list.
 */
#include "CommandLine.h"

namespace quorvix {

std::string TCommandLine::ParamStr(int Index) const {
  if (Index == 0) return ProgramPath;
  if (Index < 0 || Index > ParamCount()) return std::string();
  return Params[static_cast<std::size_t>(Index - 1)];
}

namespace {

// Reads one argument starting at p; returns the position after it.
std::size_t NextParam(std::string_view raw, std::size_t p, std::string& param,
                      bool (*isLeadByte)(unsigned char)) {
  const std::size_t n = raw.size();
  const auto at = [&](std::size_t i) { return static_cast<unsigned char>(raw[i]); };
  const auto step = [&](std::size_t i) {
    // The second byte is taken unexamined, so it cannot pass for a quote or separator; a lead byte
    // at the very end counts alone, keeping p within n.
    return (isLeadByte && isLeadByte(at(i)) && i + 1 < n) ? i + 2 : i + 1;
  };
  for (;;) {
    while (p < n && at(p) <= 32) p = step(p);
    if (p + 1 < n && raw[p] == '"' && raw[p + 1] == '"') {
      p += 2;
    } else {
      break;
    }
  }
  param.clear();
  // Quotes may open mid-argument: "a b"c gives a bc. An unclosed quote runs to the end.
  while (p < n && at(p) > 32) {
    if (raw[p] == '"') {
      ++p;
      while (p < n && raw[p] != '"') {
        const std::size_t q = step(p);
        param.append(raw.substr(p, q - p));
        p = q;
      }
      if (p < n) ++p;
    } else {
      const std::size_t q = step(p);
      param.append(raw.substr(p, q - p));
      p = q;
    }
  }
  return p;
}

}  // namespace

std::vector<std::string> SplitCommandLine(std::string_view Raw, bool (*IsLeadByte)(unsigned char)) {
  // The line ends at its first NUL, as a C string would.
  const std::size_t nul = Raw.find('\0');
  if (nul != std::string_view::npos) Raw = Raw.substr(0, nul);
  std::vector<std::string> params;
  std::string param;
  std::size_t p = NextParam(Raw, 0, param, IsLeadByte);
  for (;;) {
    p = NextParam(Raw, p, param, IsLeadByte);
    // Leading empty pairs are skipped, so param is empty only once the text has run out.
    if (param.empty()) break;
    params.push_back(param);
  }
  return params;
}

}  // namespace quorvix
