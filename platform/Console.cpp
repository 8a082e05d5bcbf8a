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

}  // namespace

std::size_t Utf8ShownLength(std::string_view Text) {
  const auto at = [&](std::size_t i) { return static_cast<unsigned char>(Text[i]); };
  const unsigned char lead = at(0);
  if (lead < 0x80) return (lead >= 0x20 && lead != 0x7F) ? 1 : 0;
  // The second byte's range excludes overlong forms, surrogates and code
  // points above U+10FFFF; later ones are plain continuation bytes.
  std::size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (Text.size() < length || at(1) < low || at(1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (at(i) < 0x80 || at(i) > 0xBF) return 0;
  }
  if (lead == 0xC2 && at(1) <= 0x9F) return 0;  // a C1 control
  return length;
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
