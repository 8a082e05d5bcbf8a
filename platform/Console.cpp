#include "Console.h"

#include <cstdio>

namespace quorvix {

namespace {

void AppendEscaped(std::string& Out, unsigned char Byte) {
  if (Byte == '\n') {
    Out += "\\n";
  } else if (Byte == '\r') {
    Out += "\\r";
  } else if (Byte == '\t') {
    Out += "\\t";
  } else {
    char hex[8];
    std::snprintf(hex, sizeof hex, "\\x%02X", static_cast<unsigned>(Byte));
    Out += hex;
  }
}

// A multi-byte sequence as its lead byte announces it: its length (0 for a
// byte that leads none) and the range of its second byte, which excludes
// overlong forms, surrogates and code points above U+10FFFF; later bytes are
// plain continuation bytes.
struct TUtf8Lead {
  std::size_t Length = 0;
  unsigned char Low = 0x80;
  unsigned char High = 0xBF;
};

TUtf8Lead Utf8Lead(unsigned char Lead) {
  TUtf8Lead s;
  if (Lead >= 0xC2 && Lead <= 0xDF) {
    s.Length = 2;
  } else if (Lead >= 0xE0 && Lead <= 0xEF) {
    s.Length = 3;
    if (Lead == 0xE0) s.Low = 0xA0;
    if (Lead == 0xED) s.High = 0x9F;
  } else if (Lead >= 0xF0 && Lead <= 0xF4) {
    s.Length = 4;
    if (Lead == 0xF0) s.Low = 0x90;
    if (Lead == 0xF4) s.High = 0x8F;
  }
  return s;
}

}  // namespace

std::size_t Utf8ShownLength(std::string_view Text) {
  const auto at = [&](std::size_t i) { return static_cast<unsigned char>(Text[i]); };
  const unsigned char lead = at(0);
  if (lead < 0x80) return (lead >= 0x20 && lead != 0x7F) ? 1 : 0;
  const TUtf8Lead s = Utf8Lead(lead);
  if (s.Length == 0 || Text.size() < s.Length || at(1) < s.Low || at(1) > s.High) return 0;
  for (std::size_t i = 2; i < s.Length; ++i) {
    if (at(i) < 0x80 || at(i) > 0xBF) return 0;
  }
  if (lead == 0xC2 && at(1) <= 0x9F) return 0;  // a C1 control
  return s.Length;
}

std::size_t CodePageShownLength(std::string_view Text) {
  const unsigned char b = static_cast<unsigned char>(Text[0]);
  return (b >= 0x20 && b != 0x7F) ? 1 : 0;
}

std::string EscapeForConsole(std::string_view Text, TShownLength ShownLength) {
  std::string line;
  line.reserve(Text.size());
  while (!Text.empty()) {
    const std::size_t shown = ShownLength(Text);
    if (shown > 0) {
      line.append(Text.substr(0, shown));
      Text.remove_prefix(shown);
    } else {
      AppendEscaped(line, static_cast<unsigned char>(Text[0]));
      Text.remove_prefix(1);
    }
  }
  return line;
}

}  // namespace quorvix
